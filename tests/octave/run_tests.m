## run_tests (folder)
## Runs the %!test blocks of every test_*.m file in folder, prints one line
## per file and a closing "N passed, N failed" line, and exits non-zero on any
## failure (Octave's own runners report failures but exit 0).
function run_tests (folder)
  files = dir (fullfile (folder, "test_*.m"));
  passed = 0;
  failed = 0;
  for i = 1:numel (files)
    file = fullfile (folder, files(i).name);
    [n, nmax] = test (file, "quiet", stdout);
    printf ("%-28s %3d of %3d passed\n", files(i).name, n, nmax);
    if (nmax == 0)
      printf ("  no tests found in %s\n", files(i).name);
      failed += 1;
    endif
    passed += n;
    failed += nmax - n;
  endfor
  printf ("octave: %d passed, %d failed\n", passed, failed);
  exit (failed > 0);
endfunction
