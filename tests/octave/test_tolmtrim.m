## Tests of tolmtrim as an Octave user calls it.

%!test  # worked example
%! [p_model, p_data, p_weighted, objective] = tolmtrim (0, [0; 1], 0.5, 0, 0.5);
%! u = (2 * 1e-8 * 3.14159265358979 ^ 0.5) / (1 * (1 - 1e-8));
%! s = 1 + u;
%! assert (p_model, [1/s; 0], 0);
%! assert (p_data, 1 - u/s, 0);
%! assert (p_weighted, [0; 0], 0);
%! assert (objective, -log (s) + log (0.5) * 0.5, 0);

%!test  # nothing cut: identical to tolmpost
%! rand ("seed", 3);
%! X = rand (40, 3); Y = rand (30, 3);
%! for epsilon = [0, -1, NaN]
%!   [a, b, c, d] = tolmtrim (X, Y, 0.2, 0.1, epsilon);
%!   [ea, eb, ec, ed] = tolmpost (X, Y, 0.2, 0.1);
%!   assert (isequal (a, ea) && isequal (b, eb) && isequal (c, ec) && isequal (d, ed));
%! endfor

%!test  # a cut-off above 1 cuts every pair
%! [p_model, p_data] = tolmtrim (rand (5, 2), rand (4, 2), 1, 0.1, 2);
%! assert (p_model, zeros (4, 1));
%! assert (p_data, zeros (5, 1));

%!error <tolmtrim: expected at least 5 inputs, got 4> tolmtrim (1, 1, 1, 0)
%!error <tolmtrim: epsilon must not be empty> tolmtrim (1, 1, 1, 0, [])
%!error id=gaussmex:tolmtrim:type tolmtrim (1, 1, 1, 0, "a")
