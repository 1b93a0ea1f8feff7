## Tests of tolmpost as an Octave user calls it.

%!function [p_model, p_data, p_weighted, objective] = literal_tolmpost (X, Y, sigma2, w)
%!  ## The plain loops in their stated order, one exp per pair.
%!  [N, D] = size (X);
%!  M = rows (Y);
%!  p_model = zeros (M, 1); p_data = zeros (N, 1); p_weighted = zeros (M, D);
%!  objective = 0;
%!  k = -2.0 * sigma2;
%!  u = ((M * w) * (k * (-3.14159265358979)) ^ (D * 0.5)) / (N * (1.0 - w));
%!  for n = 1:N
%!    [P, s] = literal_kernel_row (X, Y, n, k);
%!    s = s + u;
%!    p_data(n) = 1.0 - u / s;
%!    for m = 1:M
%!      p_model(m) = p_model(m) + P(m) / s;
%!      for j = 1:D
%!        p_weighted(m, j) = p_weighted(m, j) + (X(n, j) / s) * P(m);
%!      endfor
%!    endfor
%!    objective = objective - log (s);
%!  endfor
%!  objective = objective + (log (sigma2) * (N * D)) * 0.5;
%!endfunction

%!test  # worked example
%! [p_model, p_data, p_weighted, objective] = tolmpost (0, [0; 1], 0.5, 0);
%! s = 1 + exp (-1);
%! assert (p_model, [1/s; exp(-1)/s], 0);
%! assert (p_data, 1, 0);
%! assert (p_weighted, [0; 0], 0);
%! assert (objective, -log (s) + log (0.5) * 1 * 0.5, 0);

%!test  # random data, bit for bit against the literal loops
%! rand ("seed", 7);
%! for shape = [1 1 1; 9 7 2; 30 25 3; 12 40 1; 5 6 0]'
%!   X = 4 * rand (shape(1), shape(3)) - 2;
%!   Y = 4 * rand (shape(2), shape(3)) - 2;
%!   for w = [0, 0.2]
%!     [a, b, c, d] = tolmpost (X, Y, 0.3, w);
%!     [ea, eb, ec, ed] = literal_tolmpost (X, Y, 0.3, w);
%!     assert (isequal (a, ea) && isequal (b, eb) && isequal (c, ec) && isequal (d, ed));
%!   endfor
%! endfor

%!test  # one output asked for is the first of the four
%! X = magic (4); Y = X(1:3, :) + 0.5;
%! [a, b] = tolmpost (X, Y, 2, 0.1);
%! assert (isequal (tolmpost (X, Y, 2, 0.1), a));
%! assert (size (b), [4 1]);

%!test  # degenerate numbers: M = 0 and w = 1
%! [~, p_data, ~, objective] = tolmpost (ones (3, 2), zeros (0, 2), 1, 0.1);
%! assert (all (isnan (p_data)));
%! assert (objective, Inf);
%! [~, p_data, ~, objective] = tolmpost (ones (3, 2), ones (2, 2), 1, 1);
%! assert (all (isnan (p_data)));
%! assert (objective, -Inf);

%!error <tolmpost: expected at least 4 inputs, got 2> tolmpost (1, 2)
%!error id=gaussmex:tolmpost:columns tolmpost (ones (2, 3), ones (2, 2), 1, 0)
%!error <tolmpost: Y must have at least 3 columns, like X \(it has 2\)> tolmpost (ones (2, 3), ones (2, 2), 1, 0)
%!error <tolmpost: X must be a real, full double matrix \(it is single\)> tolmpost (single (1), 1, 1, 0)
%!error <tolmpost: X must be a real, full double matrix \(it is sparse\)> tolmpost (sparse (1), 1, 1, 0)
%!error <tolmpost: Y must be a real, full double matrix \(it is complex\)> tolmpost (1, 1i, 1, 0)
%!error <tolmpost: X must be a two-dimensional matrix \(it has 3 dimensions\)> tolmpost (ones (2, 2, 2), 1, 1, 0)
%!error <tolmpost: sigma2 must not be empty> tolmpost (1, 1, [], 0)
%!error <tolmpost: w must be a real, full double value \(it is int32\)> tolmpost (1, 1, 1, int32 (0))
