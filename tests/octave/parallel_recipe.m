## parallel_recipe (readme)
## parallel_recipe (readme, servers)
##
## Runs a recipe of the README that splits one tolmpost call into blocks of
## data points: with one argument the Octave block that calls parcellfun on
## this machine's cores; with a cell of server addresses, each running
## Octave's parallel package's server without TLS, the block that calls
## netcellfun on the connections to them. Compares the four results with
## the one-pass call: each must agree to 1e-12, relative to its largest
## magnitude. Exits non-zero on any failure, and with 77 (skipped) when
## Octave's parallel package is missing, unless REQUIRE_ALL_SUITES is set
## (./run test, which installs it).

function parallel_recipe (readme, servers)
  if (isempty (pkg ("list", "parallel")))
    missing = "needs Octave's parallel package (Debian: octave-parallel)";
    if (isempty (getenv ("REQUIRE_ALL_SUITES")))
      printf ("parallel recipe: skipped: %s\n", missing);
      exit (77);
    endif
    printf ("parallel recipe: FAILED: %s\n", missing);
    exit (1);
  endif
  pkg load parallel
  blocks = regexp (fileread (readme), '```octave\n(.*?)```', "tokens");
  if (nargin < 2)
    recipe = block_calling ("parcellfun", blocks);
  else
    recipe = block_calling ("netcellfun", blocks);
    ## What the README's connecting block does with TLS and its servers.
    connections = pconnect (servers, struct ("use_tls", false));
    reval (sprintf ("addpath ('%s')", fileparts (which ("tolmpost"))), connections);
  endif

  rand ("state", 7);
  X = rand (3001, 3);   # blocks of unequal size
  Y = rand (400, 3);
  sigma2 = 0.02;
  w = 0.1;
  one = cell (1, 4);
  [one{:}] = tolmpost (X, Y, sigma2, w);
  eval (recipe);
  split = {p_model, p_data, p_weighted, objective};
  names = {"p_model", "p_data", "p_weighted", "objective"};
  failed = 0;
  for i = 1:4
    difference = max (abs (split{i}(:) - one{i}(:))) / max (abs (one{i}(:)));
    agrees = isequal (size (split{i}), size (one{i})) && difference <= 1e-12;
    printf ("parallel recipe: %-10s relative difference %.1e  %s\n", names{i},
            difference, {"FAILED", "ok"}{agrees + 1});
    failed += ! agrees;
  endfor
  exit (failed > 0);
endfunction

function recipe = block_calling (name, blocks)
  recipe = blocks{find (cellfun (@(b) ! isempty (strfind (b{1}, name)), blocks), 1)}{1};
endfunction
