## package_reference (build_mex, file)
##
## Checks the help in the direct build's folder build_mex (package_help),
## makes the fixed inputs, calls the modules found there and saves inputs,
## module names and results to file, in Octave's binary format, which keeps
## every double's bits.

function package_reference (build_mex, file)
  addpath (build_mex);
  all_modules = {"tolmpost", "tolmtrim", "tolmpair", "velmark", "velquery"};
  modules = {};
  for i = 1:numel (all_modules)
    if (exist (fullfile (build_mex, [all_modules{i} ".mex"]), "file"))
      modules{end+1} = all_modules{i};
    else
      printf ("package: %s is not built; its calls are skipped\n", all_modules{i});
    endif
  endfor

  [failed, count] = package_help (modules, build_mex);
  printf ("build: help of %d modules, %d checks, %d failed\n", numel (modules),
          count, numel (failed));
  if (! isempty (failed))
    printf ("  FAILED: %s\n", failed{:});
    exit (1);
  endif

  rand ("state", 11);
  inputs.X = 4 * rand (200, 3) - 2;
  inputs.Y = 4 * rand (150, 3) - 2;
  inputs.x = rand (3, 2000);
  inputs.w = rand (1, 2000);
  inputs.y = rand (3, 500);
  ## A model to evaluate, the same for both builds.
  inputs.xc = rand (3, 25);
  inputs.A_k = rand (56, 25) - 0.5;

  results = package_calls (inputs, modules);
  save ("-binary", file, "inputs", "modules", "results");
endfunction
