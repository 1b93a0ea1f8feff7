## post_install (desc)
##
## Called by pkg install once the package is in place. Octave shows the help
## of a compiled function only from a file of the same name in the same
## folder, but pkg puts the compiled modules in an architecture folder of
## their own and every .m file elsewhere: move each module's help file over
## to its module.

function post_install (desc)
  modules = dir (fullfile (desc.archprefix, "*", "*.mex"));
  if (isempty (modules))
    error ("gaussmex: no compiled module was installed under %s",
           desc.archprefix);
  endif
  for i = 1:numel (modules)
    [~, name] = fileparts (modules(i).name);
    help_file = fullfile (desc.dir, [name ".m"]);
    [moved, message] = movefile (help_file, modules(i).folder);
    if (! moved)
      error ("gaussmex: could not move %s beside its module: %s", help_file,
             message);
    endif
  endfor
endfunction
