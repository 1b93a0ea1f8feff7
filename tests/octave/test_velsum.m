## Tests of velsum: the error bound it promises, against the direct sum.

%!function v = direct (x, w, y, sigma)
%!  ## The sum as written, one target at a time.
%!  v = zeros (1, columns (y));
%!  for j = 1:columns (y)
%!    v(j) = sum (w .* exp (-sum (((x - y(:, j)) / sigma) .^ 2, 1)));
%!  endfor
%!endfunction

%!function b = restated_bound (a, ry, p, reach)
%!  ## The bound per unit weight of a source a from its centre, written out
%!  ## again from the derivation: truncation at the worst admitted target,
%!  ## or the whole term of a skipped centre.
%!  a = a * (1 + 1e-12);
%!  bt = min (ry, reach) * (1 + 1e-12);
%!  am = min (a, sqrt (p / 2));
%!  bm = min (bt, sqrt (p / 2));
%!  Z = 2 * a .* bt;
%!  t = exp (-am .^ 2 - bm .^ 2) .* (2 * am .* bm) .^ p / factorial (p) ./ (1 - Z / (p + 1));
%!  t(Z >= p + 1) = 1;
%!  s = exp (-max (ry * (1 - 1e-12) - a, 0) .^ 2) * (ry < reach);
%!  b = max (min (t, 1), s);
%!endfunction

%!function r = rounding (info, d, Nx)
%!  ## The rounding of double arithmetic that the help says the bound
%!  ## allows for, over sum(abs(w)).
%!  if (strcmp (info.method, "direct"))
%!    r = (Nx + d + 5) * eps;
%!  else
%!    pd = nchoosek (info.p + d - 1, d);
%!    r = (Nx + info.K * pd + 3 * info.p + (d + 1) * (1600 + info.rx ^ 2) + 20) * eps;
%!  endif
%!endfunction

%!function [x, sigmas] = shape (kind, n)
%!  ## Seeded point sets and bandwidths across their extent.
%!  switch kind
%!    case "cube"
%!      x = rand (3, n);
%!    case "clusters"
%!      x = 0.05 * randn (2, n) + repmat (rand (2, 6), 1, ceil (n / 6))(:, 1:n);
%!    case "line"
%!      x = cumsum (rand (1, n));
%!    case "sphere"
%!      x = randn (3, n);
%!      x = x ./ sqrt (sum (x .^ 2, 1));
%!    case "grid"
%!      [g1, g2] = meshgrid (0:39);
%!      x = [g1(:)'; g2(:)'](:, 1:n);
%!    case "repeated"
%!      x = repmat (rand (2, 10), 1, n / 10);
%!    case "four"
%!      x = rand (4, n);
%!  endswitch
%!  sigmas = [0.01, 0.05, 0.2, 0.6] * max (max (x, [], 2) - min (x, [], 2));
%!endfunction

%!test  # meets tol against the direct sum, and the bound holds what it says
%! rand ("seed", 13); randn ("seed", 13);
%! used = {};
%! for kind = {"cube", "clusters", "line", "sphere", "grid", "repeated", "four"}
%!   [x, sigmas] = shape (kind{1}, 1200);
%!   w = 2 * rand (1, columns (x)) - 0.5;
%!   y = [x(:, 1:3:end), x(:, 1:40) + 0.3 * sigmas(2) * randn(rows(x), 40)];
%!   for sigma = sigmas
%!     exact = direct (x, w, y, sigma);
%!     for tol = [1e-2, 1e-5, 1e-9]
%!       [v, info] = velsum (x, w, y, sigma, tol);
%!       err = max (abs (v - exact)) / sum (abs (w));
%!       assert (err <= tol, [kind{1} " " num2str([sigma tol err]) " " info.method]);
%!       assert (info.bound <= tol && info.met);
%!       assert (err <= info.bound + 1e-14);
%!       assert (info.bound >= rounding (info, rows (x), columns (x)) * (1 - 1e-12));
%!       used{end+1} = info.method;
%!     endfor
%!   endfor
%! endfor
%! assert (all (ismember ({"ifgt", "cutoff"}, used)));
%! ## Eight tight blobs: one cluster cannot meet tol, and the sources as
%! ## centres cost far more than a few clusters, so velsum takes several.
%! x = 0.01 * randn (2, 4000) + kron (rand (2, 8), ones (1, 500));
%! w = rand (1, 4000);
%! [v, info] = velsum (x, w, x, 0.05, 1e-5);
%! assert ({info.method, info.K > 1}, {"ifgt", true});
%! assert (max (abs (v - direct (x, w, x, 0.05))) <= 1e-5 * sum (w));
%! ## The same call makes the same choice and returns the same bits.
%! assert (isequal (velsum (x, w, x, 0.05, 1e-5), v));
%! ## Eight distinct points, each 500 times, far apart against sigma: the
%! ## clusters are the points, no finer grid helps, and none is tried.
%! x = kron (rand (2, 8), ones (1, 500));
%! [v, info] = velsum (x, w, x, 0.01, 1e-5);
%! assert ({info.method, info.K, info.rx}, {"ifgt", 8, 0});
%! assert (max (abs (v - direct (x, w, x, 0.01))) <= 1e-5 * sum (w));
%! ## One point 4000 times, targets around it: the expansion errs by
%! ## rounding only, and the bound must still hold all of it.
%! x = repmat ([0.3; 0.7], 1, 4000); y = rand (2, 300);
%! [v, info] = velsum (x, w, y, 1, 1e-6);
%! assert ({info.method, info.K, info.p}, {"ifgt", 1, 2});
%! assert (info.bound >= rounding (info, 2, 4000) * (1 - 1e-12));
%! ## Sources far apart against sigma, beyond the grids of the first sizes:
%! ## each is alone, and a way cheaper than the direct sum is found.
%! x = rand (1, 20000) * 1e12; w = rand (1, 20000);
%! [v, info] = velsum (x, w, x, 1e-3);
%! assert (! strcmp (info.method, "direct"));
%! assert (max (abs (v(1:50:end) - direct (x, w, x(1:50:end), 1e-3))) <= 1e-6 * sum (w));
%! ## More sources than the sample on which the grids are tried: the grid
%! ## chosen there is bounded again with all of them; tol by default 1e-6.
%! x = [0.02 * randn(2, 6000) + kron(rand (2, 12), ones (1, 500)), rand(2, 500)];
%! w = rand (1, 6500) - 0.1;
%! y = x(:, 1:20:end);
%! [v, info] = velsum (x, w, y, 0.05);
%! assert ({info.method, info.K > 1, info.bound <= 1e-6}, {"ifgt", true, true});
%! assert (max (abs (v - direct (x, w, y, 0.05))) <= 1e-6 * sum (abs (w)));

%!test  # the bound, restated, holds at targets chosen to be worst
%! ## The counterexample to the bound without the cut-off term: two sources
%! ## 1 from their centre, a target just beyond the cut-off of 3.
%! x = [0 2]; y = 4.01;
%! [xc, A_k] = velmark (x, [], 1, 9, 1, 20);
%! err = abs (velquery (y, xc, A_k, 1, 9) - direct (x, [1 1], y, 1)) / 2;
%! assert (err > 2^20 / factorial (20) * 3^20 + exp (-9));
%! assert (err <= restated_bound (1, 3, 20, Inf));
%! ## Sources on a line, one centre (their mean), targets along the line at
%! ## every distance, inside and beyond the cut-off: the worst alignment.
%! rand ("seed", 21);
%! for trial = 1:30
%!   d = 1 + mod (trial, 3);
%!   x = [3 * rand() * rand(1, 30); zeros(d - 1, 30)];
%!   w = rand (1, 30) - 0.2;
%!   p = 2 + mod (3 * trial, 17);
%!   e = 0.5 + 12 * rand ();
%!   [xc, A_k] = velmark (x, w, 1, e, 1, p);
%!   y = [linspace(-10, 13, 500); zeros(d - 1, 500)];
%!   err = max (abs (velquery (y, xc, A_k, 1, e) - direct (x, w, y, 1)));
%!   a = sqrt (sum ((x - xc) .^ 2, 1));
%!   bound = sum (abs (w) .* restated_bound (a, sqrt (e), p, Inf));
%!   assert (err <= bound, num2str ([trial err bound]));
%! endfor

%!test  # a call costly enough to refine its cut-off meets tol, and its bound
%! ## holds restated with each source's own distance from its centre
%! ## A clump of sources 0.6 sigma wide, one cluster, and many targets
%! ## around it out to 6 sigma, the corners of their box among them: an
%! ## order in the forties, a cut-off that skips the centre for some
%! ## targets, refined by bisection.
%! randn ("seed", 33); rand ("seed", 33);
%! x = 0.6 * randn (2, 3000); w = rand (1, 3000);
%! y = [12 * rand(2, 599996) - 6, [-6 -6 6 6; -6 6 -6 6]];
%! [v, info] = velsum (x, w, y, 1, 1e-9);
%! assert ({info.method, info.K, info.met, info.bound <= 1e-9}, {"ifgt", 1, true, true});
%! xc = velmark (x, w, 1, info.e, 1, info.p);
%! a = sqrt (sum ((x - xc) .^ 2, 1));
%! reach = sqrt (max (sum ((y - xc) .^ 2, 1)));
%! assert (w * restated_bound (a, sqrt (info.e), info.p, reach)' / sum (w) <= info.bound);
%! sample = 1:5987:600000;
%! assert (max (abs (v(sample) - direct (x, w, y(:, sample), 1))) <= info.bound * sum (w));

%!test  # a host whose velmark rounds the centres otherwise: the bound, taken
%! ## again with its centres, is the bound of the means to within rounding
%! rand ("seed", 4);
%! x = 2 * rand (2, 6000) - 1; w = rand (1, 6000); y = x(:, 1:7:end);
%! sigmas = [0.5 2];
%! for i = 1:2
%!   [~, means(i)] = velsum (x, w, y, sigmas(i), 1e-6);
%! endfor
%! folder = tempname (); mkdir (folder);
%! module = which ("velmark"); [~, ~, ext] = fileparts (module);
%! copyfile (module, fullfile (folder, ["own_velmark" ext]));
%! fid = fopen (fullfile (folder, "velmark.m"), "w");
%! fputs (fid, "function [xc, A_k] = velmark (varargin)\n  [xc, A_k] = own_velmark (varargin{:});\n  xc = xc * (1 + eps);\nend\n");
%! fclose (fid);
%! addpath (folder);
%! clear velmark;
%! unwind_protect
%!   for i = 1:2
%!     [v, info] = velsum (x, w, y, sigmas(i), 1e-6);
%!     assert ({info.method, info.K}, {means(i).method, means(i).K});
%!     assert (info.bound, means(i).bound, 1e-6 * means(i).bound);
%!     assert (max (abs (v - direct (x, w, y, sigmas(i)))) <= info.bound * sum (w));
%!   endfor
%! unwind_protect_cleanup
%!   rmpath (folder);
%!   clear velmark;
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect

%!warning id=gaussmex:velsum:rounding [v, info] = velsum (rand (2, 300), [], rand (2, 50), 0.1, 1e-17);

%!test  # tolerances beyond rounding, one source, no targets, no weight
%! rand ("seed", 3);
%! x = rand (2, 300); w = rand (1, 300) - 0.3; y = rand (2, 50);
%! state = warning ("off", "gaussmex:velsum:rounding");
%! [v, info] = velsum (x, w, y, 0.1, 1e-17);
%! warning (state);
%! assert ({info.method, info.met, info.bound >= rounding(info, 2, 300)}, {"direct", false, true});
%! assert (max (abs (v - direct (x, w, y, 0.1))) <= info.bound * sum (abs (w)));
%! ## A tol exactly the direct sum's rounding is met.
%! [v, info] = velsum (x, w, y, 0.1, rounding (struct ("method", "direct"), 2, 300));
%! assert ({info.method, info.met}, {"direct", true});
%! [v, info] = velsum ([0.5; 0.5], -2, y, 0.3);
%! assert (v, direct ([0.5; 0.5], -2, y, 0.3), 1e-15);
%! assert ({info.method, info.met}, {"direct", true});
%! [v, info] = velsum (x, w, zeros (2, 0), 0.1);
%! assert (size (v), [1 0]);
%! ## So few pairs that choosing would take longer than summing them.
%! [v, info] = velsum (x(:, 1:20), w(1:20), y(:, 1:5), 0.1);
%! assert ({info.method, v}, {"direct", direct(x(:, 1:20), w(1:20), y(:, 1:5), 0.1)}, 1e-15);
%! assert (isequal (velsum (x, zeros (1, 300), y, 0.1), zeros (1, 50)));
%! assert (velsum (x, [], y, 0.1, 1e-4), direct (x, ones (1, 300), y, 0.1), 1e-4 * 300);

%!test  # extreme scales: sigma against the spread, coordinates over sigma, weights
%! rand ("seed", 5);
%! x = rand (2, 3000); w = rand (1, 3000);
%! ## Points far from the origin against sigma, few enough to be summed
%! ## directly: their differences keep their digits; and twenty whose
%! ## coordinates over sigma overflow, summed directly too.
%! rand ("state", 1);
%! near = 1e6 + rand (2, 300);
%! for c = {{x, 1e300, w, 1e-6}, {x, 1e-300, w, 1e-6}, {x * 1e10, 1e-300, w, 1e-6}, ...
%!          {x * 1e200, 1e199, w, 1e-6}, {x, 0.2, w * 1e300, 1e-6}, {x, 0.05, w, 0.9}, ...
%!          {[x(1, :) * 1e4, x(2, :)], 0.01, [w, w], 1e-6}, {near, 0.037, w(1:300), 1e-11}, ...
%!          {x(:, 1:20) * 1e10, 1e-300, w(1:20), 1e-6}}
%!   [points, sigma, weights, tol] = deal (c{1}{:});
%!   y = points(:, 1:7:end);
%!   err = max (abs (velsum (points, weights, y, sigma, tol) - direct (points, weights, y, sigma)));
%!   assert (err <= tol * sum (weights), num2str ([sigma, tol]));
%! endfor
%! ## Sources 3e9 sigma from the origin in one cluster, and targets whose
%! ## ends lie as far from its centre as the cut-off reaches: the centre's
%! ## distance to them keeps its digits, and they admit it.
%! rand ("seed", 1); randn ("seed", 1);
%! x = 1e9 + 0.5 * randn (1, 3000); w = rand (1, 3000);
%! y = [min(x), x(1:3:end), max(x)];
%! [v, info] = velsum (x, w, y, 0.3, 1e-6);
%! assert ({info.method, info.K}, {"ifgt", 1});
%! assert (max (abs (v - direct (x, w, y, 0.3))) <= 1e-6 * sum (w));

%!test  # every rejected argument, with its identifier
%! x = rand (2, 5); y = rand (2, 3);
%! bad = {{@() velsum (x, [], y), "nargin"},
%!        {@() velsum (single (x), [], y, 1), "type"},
%!        {@() velsum (x, [], y + 1i, 1), "type"},
%!        {@() velsum (x, ones (1, 5, 2), y, 1), "type"},
%!        {@() velsum (x, [], y, [1 2]), "type"},
%!        {@() velsum (zeros (0, 5), [], zeros (0, 3), 1), "dimension"},
%!        {@() velsum (x, [], rand (3, 3), 1), "y"},
%!        {@() velsum (x, ones (1, 4), y, 1), "weights"},
%!        {@() velsum ([x, [NaN; 0]], [], y, 1), "finite"},
%!        {@() velsum (x, [], [y, [Inf; 0]], 1), "finite"},
%!        {@() velsum (x, [], y, 0), "sigma"},
%!        {@() velsum (x, [], y, 1, -1e-3), "tol"},
%!        {@() velsum (x, [], y, 1, Inf), "tol"}};
%! for i = 1:numel (bad)
%!   [id, message] = error_of (bad{i}{1});
%!   assert (id, ["gaussmex:velsum:" bad{i}{2}]);
%!   assert (strncmp (message, "velsum: ", 8));
%! endfor
