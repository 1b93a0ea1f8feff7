## [failed, count] = package_help (modules, module_dir)
##
## Checks that each module resolves to its compiled file in module_dir, that
## help shows its text from the help file beside it, that the help file
## alone raises its error, and that help Contents shows the overview.
## Returns the descriptions of the checks that failed and the number made.

function [failed, count] = package_help (modules, module_dir)
  failed = {};
  count = 0;
  for i = 1:numel (modules)
    name = modules{i};
    [folder, ~, ext] = fileparts (which (name));
    count += 3;
    if (! (strcmp (folder, module_dir) && strcmp (ext, ".mex")))
      failed{end+1} = [name " resolves to the compiled module in " module_dir];
    endif
    if (! strncmp (strtrim (get_help_text (name)), [upper(name) "  "],
                   numel (name) + 2))
      failed{end+1} = ["help " name " shows its text"];
    endif
    if (! missing_module_error (name, module_dir))
      failed{end+1} = [name ".m raises its error without a module"];
    endif
  endfor
  count += 1;
  if (! strncmp (strtrim (get_help_text ("Contents")), "gaussmex:", 9))
    failed{end+1} = "help Contents shows the overview";
  endif
endfunction

## The help file alone, first on the path, must fail loudly when called.
function raised = missing_module_error (name, module_dir)
  raised = false;
  help_file = fullfile (module_dir, [name ".m"]);
  if (! exist (help_file, "file"))
    return;
  endif
  alone = tempname ();
  mkdir (alone);
  copyfile (help_file, alone);
  addpath (alone);
  try
    feval (name);
  catch err
    raised = (strcmp (err.identifier, ["gaussmex:" name ":missing"])
              && ! isempty (strfind (err.message, "the compiled module was not found")));
  end_try_catch
  rmpath (alone);
  confirm_recursive_rmdir (false, "local");
  rmdir (alone, "s");
endfunction
