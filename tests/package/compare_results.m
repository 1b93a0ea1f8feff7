## compare_results (reference, built)
##
## Compares the results saved by package_reference from two builds, call by
## call, bit for bit; prints the calls that differ and exits non-zero when
## any does or when a call is missing.

function compare_results (reference, built)
  expected = load (reference);
  actual = load (built);
  differ = {};
  for field = fieldnames (expected.results)'
    if (! (isfield (actual.results, field{1})
           && same_bits (actual.results.(field{1}), expected.results.(field{1}))))
      differ{end+1} = field{1};
    endif
  endfor
  printf ("compare: %d calls, %d differ from %s\n",
          numel (fieldnames (expected.results)), numel (differ), reference);
  if (! isempty (differ))
    printf ("  DIFFER: %s\n", differ{:});
  endif
  exit (! isempty (differ));
endfunction
