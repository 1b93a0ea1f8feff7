## package_check (tarball, work, reference)
##
## Installs the package tarball into a prefix under work, loads it, checks
## the help of every module (package_help), compares every call's results
## bit for bit with the direct build's saved in reference, uninstalls the
## package and exits non-zero when anything failed.

function package_check (tarball, work, reference)
  load (reference);   # inputs, modules, results
  ## Our own prefix and package lists: the machine's stay untouched, also
  ## when run as root, where pkg would otherwise install globally.
  prefix = fullfile (work, "prefix");
  pkg ("prefix", prefix, prefix);
  pkg ("local_list", fullfile (work, "local_packages"));
  pkg ("global_list", fullfile (work, "global_packages"));

  pkg ("install", "-local", tarball);
  pkg ("load", "gaussmex");
  installed = pkg ("list");
  desc = installed{cellfun (@(p) strcmp (p.name, "gaussmex"), installed)};
  printf ("package: installed %s %s in %s\n", desc.name, desc.version, desc.dir);

  module_dir = fileparts (which (modules{1}));
  printf ("package: compiled modules in %s\n", module_dir);
  [failures, checked] = package_help (modules, module_dir);
  [failures, checked] = expect (failures, checked,
                                strncmp (module_dir, prefix, numel (prefix)),
                                "the modules are installed under the prefix");
  [failures, checked] = expect (failures, checked, exist ("demo_gaussmex") == 2,
                                "the demo is installed");
  [failures, checked] = expect (failures, checked, exist ("velsum") == 2,
                                "velsum is installed");

  packaged = package_calls (inputs, modules);
  for field = fieldnames (results)'
    [failures, checked] = expect (failures, checked,
                                  isfield (packaged, field{1})
                                  && same_bits (packaged.(field{1}), results.(field{1})),
                                  [field{1} " equals the direct build bit for bit"]);
  endfor
  printf ("package: %d calls compared\n", numel (fieldnames (results)));

  pkg ("unload", "gaussmex");
  pkg ("uninstall", "gaussmex");
  [failures, checked] = expect (failures, checked,
                                ! isfolder (desc.dir) && ! isfolder (module_dir),
                                "pkg uninstall removes the package");

  printf ("package: %d passed, %d failed\n", checked - numel (failures),
          numel (failures));
  if (! isempty (failures))
    printf ("  FAILED: %s\n", failures{:});
  endif
  exit (! isempty (failures));
endfunction

function [failures, checked] = expect (failures, checked, condition, what)
  checked += 1;
  if (! condition)
    failures{end+1} = what;
  endif
endfunction

