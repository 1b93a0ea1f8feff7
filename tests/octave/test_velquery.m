## Tests of velquery as an Octave user calls it.

%!function v = literal_velquery (y, xc, A_k, sigma, e, p)
%!  ## The plain loops in their stated order, for a model of order p.
%!  [d, Ny] = size (y);
%!  K = columns (xc);
%!  pd = rows (A_k);
%!  ## The graded enumeration, zero-based: term t = term j * u(v).
%!  bs = zeros (1, d);
%!  tail = 1; t = 1;
%!  steps = zeros (0, 3);
%!  for k = 1:p-1
%!    for v = 0:d-1
%!      head = bs(v + 1);
%!      bs(v + 1) = t;
%!      for j = head:tail-1
%!        steps(end + 1, :) = [t, j, v];
%!        t = t + 1;
%!      endfor
%!    endfor
%!    tail = t;
%!  endfor
%!  assert (t, pd);
%!  inv = 1.0 / sigma;
%!  v = zeros (1, Ny);
%!  u = zeros (d, 1); term = zeros (pd, 1);
%!  for i = 1:Ny
%!    total = 0.0;
%!    for c = 1:K
%!      s2 = 0.0;
%!      for j = 1:d
%!        u(j) = (y(j, i) - xc(j, c)) * inv;
%!        s2 = s2 + u(j) * u(j);
%!      endfor
%!      if (s2 > e)
%!        continue;
%!      endif
%!      term(1) = exp (-s2);
%!      for s = 1:rows (steps)
%!        term(steps(s, 1) + 1) = term(steps(s, 2) + 1) * u(steps(s, 3) + 1);
%!      endfor
%!      for t = 1:pd
%!        total = A_k(t, c) * term(t) + total;
%!      endfor
%!    endfor
%!    v(i) = total;
%!  endfor
%!endfunction

%!test  # worked example
%! E = exp (-0.25);
%! v = velquery ([0, 0.5, 5], 0.5, [2 * E; 0], 1, 10);
%! assert (isequal (v, [E * 2 * E, 2 * E, 0]));
%! assert (isequal (velquery ([0, 0.5, 5], 0.5, [2 * E; 0]), v));
%! assert (isequal (velquery ([0, 0.5, 5], 0.5, [2 * E; 0], [], []), v));

%!test  # the model from velmark, evaluated bit for bit as the literal loops
%! rand ("seed", 5);
%! for d = [1 2 3]
%!   for p = [1 2 4 7]
%!     x = 4 * rand (d, 20) - 2;
%!     w = 2 * rand (1, 20) - 1;
%!     y = 6 * rand (d, 9) - 3;
%!     [xc, A_k] = velmark (x, w, 1.3, 10, 4, p);
%!     for e = [10, 2, 0.5]
%!       v = velquery (y, xc, A_k, 1.3, e);
%!       assert (isequal (v, literal_velquery (y, xc, A_k, 1.3, e, p)));
%!     endfor
%!   endfor
%! endfor

%!test  # the cut-off, no centres, no targets, an empty cluster
%! assert (isequal (velquery ([10 -10], [0 1], [1 4; 2 5; 3 6]), [0 0]));
%! assert (isequal (velquery ([1 2; 3 4], zeros (2, 0), zeros (6, 0)), [0 0]));
%! assert (size (velquery (zeros (2, 0), [0; 0], [1; 2; 3])), [1 0]);
%! assert (isequal (velquery ([1 1.5], [0 1 2], [0.25 -3.5 11; 7 9 13], 1, 0), [-3.5 0]));
%! [xc, A_k] = velmark ([1 1 1], [], 1, 10, 2, 3);
%! assert (all (isnan (velquery ([1 0 100], xc, A_k))));

%!test  # a high order approaches the direct sum
%! rand ("seed", 9);
%! x = rand (2, 100); w = 3 * rand (1, 100) - 1; y = rand (2, 10);
%! [xc, A_k] = velmark (x, w, 1, 1e6, 5, 20);
%! v = velquery (y, xc, A_k, 1, 1e6);
%! direct = zeros (1, 10);
%! for i = 1:10
%!   direct(i) = sum (w .* exp (-sum ((x - y(:, i)) .^ 2, 1)));
%! endfor
%! assert (max (abs (v - direct)) / sum (abs (w)) < 1e-12);

%!test  # the messages as a user sees them
%! usage = "velquery: Usage : v = velquery(y , xc , A_k, [sigma] , [e] );";
%! shape = "velquery: A_k must be (pd , K) where pd = nchoosek(p + d - 1 , d)";
%! [id, message] = error_of (@() velquery (1, 2));
%! assert (id, "gaussmex:velquery:nargin");
%! assert (message, usage);
%! [id, message] = error_of (@() velquery (ones (2, 3), ones (3, 2), ones (6, 2)));
%! assert (id, "gaussmex:velquery:xc");
%! assert (message, "velquery: xc must be (d x K)");
%! [id, message] = error_of (@() velquery (ones (2, 3), ones (2, 2), ones (6, 3)));
%! assert (id, "gaussmex:velquery:A_k");
%! assert (message, shape);
%! [id, message] = error_of (@() velquery (ones (2, 3), ones (2, 2), ones (5, 2)));
%! assert (message, shape);
%! [id, message] = error_of (@() velquery (ones (2, 3), ones (2, 2), ones (6, 2), 0));
%! assert (message, "velquery: sigma must not be zero");

%!test  # every rejected argument, with its identifier
%! bad = {{@() velquery (single ([1 2]), 1, [1; 2]), "type"},
%!        {@() velquery ([1 2], sparse (1), [1; 2]), "type"},
%!        {@() velquery ([1 2], 1, [1; 2] + 1i), "type"},
%!        {@() velquery (zeros (0, 3), zeros (0, 2), ones (2, 2)), "dimension"},
%!        {@() velquery ([1 2], 1, zeros (0, 1)), "A_k"},
%!        {@() velquery ([1 2], 1, [1; 2], "s"), "type"},
%!        {@() velquery ([1 2], 1, [1; 2], 2i), "type"},
%!        {@() velquery ([1 2], 1, [1; 2], 1, 10 + 1i), "type"}};
%! for i = 1:numel (bad)
%!   [id, message] = error_of (bad{i}{1});
%!   assert (id, ["gaussmex:velquery:" bad{i}{2}]);
%!   assert (strncmp (message, "velquery: ", 10));
%! endfor
