## velsum's model of velquery's work against the plan velquery follows, as
## the test-only module velquery_plan reports it from velquery's own code.

%!test  # velquery's grid and blocks, as velsum predicts them
%! ## velsum's subfunctions, through a copy of velsum.m whose first function
%! ## calls the one it names.
%! folder = tempname ();
%! mkdir (folder);
%! file = fopen (fullfile (folder, "velsum_local.m"), "w");
%! fprintf (file, "function varargout = velsum_local (name, varargin)\n");
%! fprintf (file, "  [varargout{1:nargout}] = feval (name, varargin{:});\nend\n%s",
%!          fileread (which ("velsum")));
%! fclose (file);
%! addpath (folder);
%! unwind_protect
%!   sampled = velsum_local ("sample_sizes");
%!   rand ("state", 19);
%!   randn ("state", 19);
%!   ## Grids taken with axes, taken with none (no centre near a target),
%!   ## declined though an axis has cells enough, declined for want of cells.
%!   seen = zeros (1, 4);
%!   for trial = 1:60
%!     d = 1 + mod (trial, 4);
%!     side = [2, 6, 15, 40, 90](1 + mod (trial, 5));
%!     K = [1, 150, 700, 4000](1 + mod (floor (trial / 5), 4));
%!     Ny = [40, 500, 2048, 6000](1 + mod (floor (trial / 2), 4));
%!     ry = [1, 2.5, 4](1 + mod (trial, 3));
%!     sigma = [0.3, 1, 7](1 + mod (floor (trial / 3), 3));
%!     pd = [4, 35, 220](1 + mod (floor (trial / 4), 3));
%!     if (mod (trial, 3) == 1)
%!       ## Centres and targets on a sphere, where most cells are empty.
%!       u = randn (d, K + Ny);
%!       on_sphere = (1 + u ./ sqrt (sum (u .^ 2, 1))) * sigma * side / 2;
%!       xc = on_sphere(:, 1:K);
%!       y = on_sphere(:, K + 1:end);
%!     else
%!       xc = sigma * side * rand (d, K);
%!       ## Targets in a slab, so that rows of cells hold more of them.
%!       y = sigma * side * rand (d, Ny) .* [1; 0.2 * ones(d - 1, 1)];
%!     endif
%!     if (mod (trial, 7) == 0)
%!       y += 2 * sigma * side;
%!     endif
%!     [blocks, indexed, grid] = velquery_plan (y, xc, sigma, ry ^ 2, pd);
%!     scene = velsum_local ("scene_of", xc, ones (1, K), y, sigma, K);
%!     [model, ~, costs] = velsum_local ("query_grid", xc, scene, ry ^ 2, pd);
%!     pairs = velsum_local ("pair_sample", scene, xc);
%!     work = velsum_local ("blocks_work", velsum_local ("admitted_work", pairs, ry),
%!                          xc, scene, ry, pd);
%!     ## The grid, exactly: velsum follows velquery's arithmetic. Whether
%!     ## it is taken, exactly where velsum's sample of targets is all of
%!     ## them; where it stands for more, wherever velsum's estimates of the
%!     ## two ways lie more than a fifth apart.
%!     if (indexed)
%!       assert ([model.axes; model.along'], grid);
%!     endif
%!     if (Ny <= sampled.plan_targets || isempty (costs)
%!         || abs (costs(1) - costs(2)) > max (costs) / 5)
%!       assert (model.indexed, indexed == 1);
%!     endif
%!     ## The candidate centres and the tests of the blocks of the way taken:
%!     ## exactly where velsum's sample of targets is all of them. Where it
%!     ## stands for more, the tests within a fifth, and the candidates
%!     ## within a half: in a row of cells with few targets the sample sees
%!     ## only part of their run of cells.
%!     candidates = sum (blocks(2, :));
%!     tests = blocks(1, :) * blocks(2, :)';
%!     if (Ny <= sampled.plan_targets)
%!       assert ([work.candidates, work.tests], [candidates, tests]);
%!     elseif (model.indexed == indexed)
%!       assert (work.candidates, candidates, -1 / 2);
%!       assert (work.tests, tests, -1 / 5);
%!     endif
%!     ## The admitted pairs, exactly where its sample of pairs is all.
%!     if (Ny <= sampled.probes && K <= sampled.centres)
%!       assert (work.admitted, sum (blocks(3, :)));
%!     endif
%!     cells = any (model.along > 2);
%!     seen += [indexed && cells, indexed && isempty(model.axes), !indexed && cells, ...
%!              !indexed && !cells];
%!   endfor
%!   assert (all (seen > 0), mat2str (seen));
%! unwind_protect_cleanup
%!   rmpath (folder);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect
