## Tests of tolmpair as an Octave user calls it.

%!function match = literal_tolmpair (X, Y, sigma2, w)
%!  [N, D] = size (X);
%!  M = rows (Y);
%!  match = zeros (M, 1); best = zeros (M, 1);
%!  k = (sigma2 + 0.001) * (-2.0);
%!  u = ((M * w) * (k * (-3.14159265358979)) ^ (D * 0.5)) / (N * (1.0 - w));
%!  if (u == 0) u = 1e-10; endif
%!  for n = 1:N
%!    [P, s] = literal_kernel_row (X, Y, n, k);
%!    s = s + u;
%!    for m = 1:M
%!      q = P(m) / s;
%!      if (n == 1 || q > best(m))
%!        best(m) = q; match(m) = n;
%!      endif
%!    endfor
%!  endfor
%!endfunction

%!assert (tolmpair ([0; 1], [0; 1], 0.5, 0), [1; 2])
%!assert (tolmpair (zeros (0, 2), ones (3, 2), 1, 0), zeros (3, 1))
%!assert (size (tolmpair (ones (3, 2), zeros (0, 2), 1, 0)), [0 1])

%!test  # random data, bit for bit against the literal loops
%! rand ("seed", 11);
%! for D = 1:3
%!   X = rand (25, D); Y = rand (20, D);
%!   for w = [0, 0.3]
%!     assert (isequal (tolmpair (X, Y, 0.01, w), literal_tolmpair (X, Y, 0.01, w)));
%!   endfor
%! endfor

%!error <tolmpair: expected at least 4 inputs, got 0> tolmpair ()
%!error <tolmpair: Y must be a real, full double matrix \(it is logical\)> tolmpair (1, true, 1, 0)
