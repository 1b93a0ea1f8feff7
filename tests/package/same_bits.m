## same = same_bits (a, b)
##
## Equal shapes and equal bits: NaN payloads and signed zeros count. Cells
## compare element by element, error texts as strings.

function same = same_bits (a, b)
  if (iscell (a) && iscell (b))
    same = numel (a) == numel (b) && all (cellfun (@same_bits, a, b));
  elseif (ischar (a) || ischar (b))
    same = ischar (a) && ischar (b) && strcmp (a, b);
  else
    same = (isequal (size (a), size (b)) && strcmp (class (a), class (b))
            && isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64")));
  endif
endfunction
