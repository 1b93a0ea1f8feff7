## Tests of velmark as an Octave user calls it.

%!function steps = literal_steps (d, p)
%!  ## The terms from their definition, zero-based: every exponent vector of
%!  ## degree below p, by degree and then in descending lexicographic order.
%!  ## One row [t, j, v, power] per term t > 0: term t is term j (exponents
%!  ## less one of variable v) times u(v), v its first variable with a
%!  ## non-zero exponent, and power is that exponent.
%!  grid = cell (1, d);
%!  [grid{:}] = ndgrid (0:max (p - 1, 0));
%!  E = cell2mat (cellfun (@(g) g(:), grid, "UniformOutput", false));
%!  E = E(sum (E, 2) < max (p, 1), :);
%!  E = sortrows ([sum(E, 2), E], [1, -(2:d + 1)])(:, 2:end);
%!  steps = zeros (rows (E) - 1, 4);
%!  for t = 2:rows (E)
%!    v = find (E(t, :), 1);
%!    lower = E(t, :);
%!    lower(v) -= 1;
%!    j = find (ismember (E, lower, "rows"));
%!    steps(t - 1, :) = [t - 1, j - 1, v - 1, E(t, v)];
%!  endfor
%!endfunction

%!function s = literal_ddist (a, b)
%!  s = 0.0;
%!  for j = 1:numel (a)
%!    delta = a(j) - b(j);
%!    s = s + delta * delta;
%!  endfor
%!endfunction

%!function [xc, A_k] = literal_velmark (x, w, sigma, K, p)
%!  ## The plain loops in their stated order.
%!  [d, Nx] = size (x);
%!  dist = zeros (1, Nx);
%!  cluster = ones (1, Nx);
%!  for i = 1:Nx
%!    if (i == 2)
%!      dist(i) = 0.0;
%!    else
%!      dist(i) = literal_ddist (x(:, i), x(:, 2));
%!    endif
%!  endfor
%!  for j = 2:K
%!    best = -1.0; c = 1;
%!    for i = 1:Nx
%!      if (dist(i) > best)
%!        best = dist(i); c = i;
%!      endif
%!    endfor
%!    for k = 1:Nx
%!      if (k == c)
%!        dk = 0.0;
%!      else
%!        dk = literal_ddist (x(:, k), x(:, c));
%!      endif
%!      if (dist(k) > dk)
%!        dist(k) = dk; cluster(k) = j;
%!      endif
%!    endfor
%!  endfor
%!  xc = zeros (d, K);
%!  count = zeros (1, K);
%!  for i = 1:Nx
%!    c = cluster(i);
%!    count(c) = count(c) + 1;
%!    for j = 1:d
%!      xc(j, c) = xc(j, c) + x(j, i);
%!    endfor
%!  endfor
%!  for c = 1:K
%!    r = 1.0 / count(c);
%!    for j = 1:d
%!      xc(j, c) = xc(j, c) * r;
%!    endfor
%!  endfor
%!  steps = literal_steps (d, p);
%!  pd = 1 + rows (steps);
%!  C = zeros (pd, 1);
%!  C(1) = 1.0;
%!  for s = 1:rows (steps)
%!    C(steps(s, 1) + 1) = (2.0 * C(steps(s, 2) + 1)) / steps(s, 4);
%!  endfor
%!  inv = 1.0 / sigma;
%!  A_k = zeros (pd, K);
%!  u = zeros (d, 1); term = zeros (pd, 1);
%!  for i = 1:Nx
%!    c = cluster(i);
%!    s2 = 0.0;
%!    for j = 1:d
%!      u(j) = (x(j, i) - xc(j, c)) * inv;
%!      s2 = s2 + u(j) * u(j);
%!    endfor
%!    term(1) = exp (-s2);
%!    for s = 1:rows (steps)
%!      term(steps(s, 1) + 1) = term(steps(s, 2) + 1) * u(steps(s, 3) + 1);
%!    endfor
%!    for t = 1:pd
%!      A_k(t, c) = w(i) * term(t) + A_k(t, c);
%!    endfor
%!  endfor
%!  for c = 1:K
%!    for t = 1:pd
%!      A_k(t, c) = A_k(t, c) * C(t);
%!    endfor
%!  endfor
%!endfunction

%!test  # worked example: two points, one centre, order two
%! [xc, A_k] = velmark ([0, 1], [], 1, 10, 1, 2);
%! assert (isequal (xc, 0.5));
%! assert (isequal (A_k, [2 * exp(-0.25); 0]));

%!test  # defaults: K = floor (sqrt (Nx)), p = 8, sigma = 1, weights 1
%! rand ("seed", 3);
%! x = rand (2, 100);
%! [xc, A_k] = velmark (x);
%! assert (size (xc), [2 10]);
%! assert (size (A_k), [36 10]);
%! [exc, eA] = literal_velmark (x, ones (1, 100), 1, 10, 8);
%! assert (isequal (xc, exc) && isequal (A_k, eA));
%! [xc, A_k] = velmark (rand (3, 50));
%! assert (size (xc), [3 7]);
%! assert (size (A_k), [120 7]);
%! [xc, A_k] = velmark (x, [], [], [], [], []);   # [] takes the default
%! assert (isequal (xc, exc) && isequal (A_k, eA));

%!test  # farthest-point ties go to the lowest index; means by reciprocal
%! [xc, A_k] = velmark ([0, 4, 8, 2], [], 1, 10, 2, 2);
%! assert (isequal (xc, [14 * (1 / 3), 0]));

%!test  # the constants for two variables, order three
%! [xc, A_k] = velmark ([0 2; 0 4], [1 0], 1, 10, 1, 3);
%! E = exp (-5);
%! assert (isequal (A_k, E * [1; -2; -4; 2; 8; 8]));

%!test  # an empty cluster: NaN centre, zero coefficients
%! [xc, A_k] = velmark ([1 1 1], [], 1, 10, 2, 2);
%! assert (xc(1) == 1 && isnan (xc(2)));
%! assert (isequal (A_k, [3 0; 0 0]));

%!test  # random data, weights of both signs or none, bit for bit
%! rand ("seed", 11);
%! for d = [1 2 3]
%!   for p = [1 2 5]
%!     Nx = 12 + 3 * d;
%!     x = 4 * rand (d, Nx) - 2;
%!     w = 2 * rand (1, Nx) - 1;
%!     K = 1 + mod (p * d, 5);
%!     [xc, A_k] = velmark (x, w, 0.8, 10, K, p);
%!     [exc, eA] = literal_velmark (x, w, 0.8, K, p);
%!     assert (isequal (xc, exc) && isequal (A_k, eA));
%!     [xc, A_k] = velmark (x, [], 0.8, 10, K, p);
%!     [exc, eA] = literal_velmark (x, ones (1, Nx), 0.8, K, p);
%!     assert (isequal (xc, exc) && isequal (A_k, eA));
%!   endfor
%! endfor

%!test  # p <= 1 gives one row; input 4 and inputs past the sixth are ignored
%! x = [0 1 3; 2 5 4];
%! [xc, A_k] = velmark (x, [], 1, 10, 2, 0);
%! assert (rows (A_k), 1);
%! [xc1, A1] = velmark (x, [1 1 1], 1);
%! for e = {{}, "text", struct(), NaN, []}
%!   [xc2, A2] = velmark (x, [1 1 1], 1, e{1});
%!   assert (isequal (xc1, xc2) && isequal (A1, A2));
%! endfor
%! [xc3, A3] = velmark (x, [1 1 1], 1, 10, 1, 8, "extra", {});
%! assert (isequal (xc1, xc3) && isequal (A1, A3));

%!test  # scalars of any numeric class
%! x = [0 1 3 7; 2 5 4 1];
%! [xc, A_k] = velmark (x, [], int8 (2), single (10), uint16 (3), int32 (4));
%! [exc, eA] = literal_velmark (x, ones (1, 4), 2, 3, 4);
%! assert (isequal (xc, exc) && isequal (A_k, eA));

%!test  # one output asked for is xc
%! x = [0 1 3 7; 2 5 4 1];
%! [xc, A_k] = velmark (x);
%! assert (isequal (velmark (x), xc));

%!test  # the messages as a user sees them
%! [id, message] = error_of (@() velmark ());
%! assert (id, "gaussmex:velmark:nargin");
%! assert (message, "velmark: Usage : v = velmark(x  , [w] , [sigma] , [p] , [K] , [e] );");
%! [id, message] = error_of (@() velmark ([1 2 3], [], 1, 10, 4));
%! assert (id, "gaussmex:velmark:K");
%! assert (message, "velmark: K must be <= Nx");
%! [id, message] = error_of (@() velmark ([1 2 3], [], 1, 10, Inf));
%! assert (message, "velmark: K must be <= Nx");
%! [id, message] = error_of (@() velmark ([1 2 3], [], 0));
%! assert (id, "gaussmex:velmark:sigma");
%! assert (message, "velmark: sigma must not be zero");

%!test  # every rejected argument, with its identifier
%! x = [0 1 3; 2 5 4];
%! bad = {{@() velmark (single (x)), "type"},
%!        {@() velmark (sparse (x)), "type"},
%!        {@() velmark (x + 1i), "type"},
%!        {@() velmark (ones (2, 3, 2)), "type"},
%!        {@() velmark (zeros (0, 4)), "dimension"},
%!        {@() velmark ([1; 2]), "points"},
%!        {@() velmark (x, [1 1]), "weights"},
%!        {@() velmark (x, int8 ([1 1 1])), "type"},
%!        {@() velmark (x, [], "s"), "type"},
%!        {@() velmark (x, [], false), "sigma"},
%!        {@() velmark (x, [], 1, 10, 0), "K"},
%!        {@() velmark (x, [], 1, 10, NaN), "K"},
%!        {@() velmark (x, [], 1, 10, -Inf), "K"},
%!        {@() velmark (x, [], 1 + 2i), "type"},
%!        {@() velmark (x, [], 1, 10, 2 + 1i), "type"},
%!        {@() velmark (x, [], 1, 10, 1, 3 - 1i), "type"},
%!        {@() velmark (x, [], 1, 10, 1, NaN), "range"},
%!        {@() velmark (x, [], 1, 10, 1, 3e9), "range"},
%!        {@() velmark (x, [], 1, 10, 1, 70000), "size"}};
%! for i = 1:numel (bad)
%!   [id, message] = error_of (bad{i}{1});
%!   assert (id, ["gaussmex:velmark:" bad{i}{2}]);
%!   assert (strncmp (message, "velmark: ", 9));
%! endfor
