function fit_velsum_costs (which)
  %FIT_VELSUM_COSTS  Times what velsum's cost model predicts and fits its
  %constants (cost_constants in toolbox/velsum.m).
  %
  %   octave-cli --eval "addpath('build/mex'); addpath('build/mex-test'); addpath('bench'); fit_velsum_costs"
  %   ... fit_velsum_costs({'surface'})   only some of 'surface', 'cube', 'clusters'
  %
  % On the data sets of bench_velsum, sources as targets, it times: velsum's
  % model cluster by cluster (velmark once per cluster) on grids of cells
  % from one cluster to about Nx/4, at several orders p; velquery with those
  % centres, and with every source its own centre (the cut-off method), at
  % sigma 0.05, 0.2 and 0.5 of the extent and several cut-offs e; the direct
  % sum; velsum's look at one grid (tried on its sample of up to 4096
  % sources). Each time is the least of three rounds, each repeated to at
  % least 20 ms, so that a busy spell of the shared machine counts less.
  % velquery's work is counted exactly, from the plan velquery follows: the
  % test-only module velquery_plan (build/mex-test) reports it from
  % velquery's own code (velquery_work below). Each group of constants is
  % fitted by non-negative least squares on the relative error. It prints
  % the constants, in the form of cost_constants, how far the fitted model
  % lies from the times (the median, the 90th percentile and the largest of
  % |predicted/measured - 1|), and how far velsum's estimate of velquery's
  % work, from samples of targets and centres, lies from the exact count.
  % It takes about a quarter of an hour.
  %
  % velsum's own subfunctions are loaded as command-line functions (a copy
  % of velsum.m run as a script), so that what is timed is velsum's code.
  if nargin < 1
    which = {'surface', 'cube', 'clusters'};
  end
  load_velsum_functions();
  c = cost_constants();
  runs = struct('build', [], 'query', [], 'direct', [], 'level', [], 'estimate', []);
  for name = which
    [x, w] = velsum_data(name{1});
    printf('%s: ', name{1});
    runs = measured(runs, c, x, w);
    printf('\n');
  end
  printf('\n');
  fitted = struct();
  fitted = fit_group(fitted, runs.build, {'build', 'build_point', 'mark_call', 'mark_term'}, ...
                     'velsum''s model, velmark cluster by cluster');
  fitted = fit_group(fitted, runs.query, {'call', 'query_target', 'query_test', ...
                     'query_admit', 'query_term', 'query_lane'}, 'velquery');
  fitted = fit_group(fitted, runs.direct, {'direct_pair', 'direct_coord', 'direct_block'}, ...
                     'the direct sum');
  fitted = fit_group(fitted, runs.level, {'level'}, 'velsum''s look at one grid');
  print_estimates(runs.estimate);
  print_constants(fitted);
end

% velsum.m, run as a script, defines its subfunctions as command-line
% functions (a script may define functions once it starts with a command).
function load_velsum_functions ()
  text = fileread(which('velsum'));
  copy = [tempname() '.m'];
  file = fopen(copy, 'w');
  fprintf(file, '1;\n%s', text);
  fclose(file);
  source(copy);
  delete(copy);
end

% ---- the runs -------------------------------------------------------------------

function runs = measured (runs, c, x, w)
  [d, Nx] = size(x);
  W = sum(abs(w));
  sizes = struct('Nx', Nx, 'Ny', Nx, 'd', d);
  extent = max(max(x, [], 2) - min(x, [], 2));
  for fraction = [0.05, 0.2, 0.5]
    sigma = fraction * extent;
    scene = scene_of(x, w, x, sigma, W);
    for level = 0:2:24
      side = Inf;   % one cluster
      if level > 0
        side = extent / sigma * 2 ^ (-level / 2);
      end
      clusters = grid_clusters(scene.all, scene, side);
      if 4 * clusters.K > Nx
        break;
      end
      look = @() expansion_plan(c, scene, 1e-6, sizes, grid_clusters(scene.few, scene, side), ...
                                0.5, Inf);
      runs.level(end + 1, :) = [1, timed(look)];
      for p = [2, 5, 9, 14, 20]
        pd = term_count(p, d);
        if clusters.K * pd > 2^24 || Nx * pd > 2e8
          continue;
        end
        plan = struct('clusters', clusters, 'p', p, 'e', 9);
        if fraction == 0.05   % the model does not depend on sigma
          runs.build(end + 1, :) = [1, Nx * d, sum(clusters.counts > 1), Nx * pd, ...
                                    timed(@() model_by_clusters(x, w, sigma, plan))];
        end
        if any(p == [2, 9, 20])
          [xc, A_k] = model_by_clusters(x, w, sigma, plan);
          runs = queries(runs, x, xc, A_k, sigma, scene);
        end
      end
      printf('.');
    end
    runs = queries(runs, x, x, [w; zeros(d, Nx)], sigma, scene);
    for targets = unique(round(Nx * [0.02, 0.1, 0.3]))
      y = x(:, 1:targets);
      blocks = ceil(targets / direct_block(Nx));
      runs.direct(end + 1, :) = [Nx * targets, Nx * targets * d, blocks, ...
                                 timed(@() direct_sum(x, w, y, sigma))];
    end
  end
end

% velquery with the centres at several cut-offs: its time, its exact work
% and velsum's estimate of it. Settings whose exact count would take long
% (more than 5e7 tests) are left out.
function runs = queries (runs, y, xc, A_k, sigma, scene)
  [d, Ny] = size(y);
  pd = size(A_k, 1);
  pairs = pair_sample(scene, xc);
  for e = [4, 9, 16, 25]
    estimate = blocks_work(admitted_work(pairs, sqrt(e)), xc, scene, sqrt(e), pd);
    if estimate.tests > 5e7
      continue;
    end
    work = velquery_work(y, xc, sigma, e, pd);
    seconds = timed(@() velquery(y, xc, A_k, sigma, e));
    runs.query(end + 1, :) = [1, Ny, work.tests * d, work.admitted, pd * work.admitted, ...
                              pd * work.candidates, seconds];
    runs.estimate(end + 1, :) = [estimate.candidates / max(work.candidates, 1), ...
                                 estimate.tests / max(work.tests, 1), ...
                                 estimate.admitted / max(work.admitted, 1), work.admitted > 1000];
  end
end

% The least of three rounds, each repeating f to at least 20 ms.
function seconds = timed (f)
  f();
  repeats = 1;
  started = tic;
  f();
  while toc(started) < 0.02
    repeats = 2 * repeats;
    started = tic;
    for r = 1:repeats
      f();
    end
  end
  seconds = Inf;
  for round = 1:3
    started = tic;
    for r = 1:repeats
      f();
    end
    seconds = min(seconds, toc(started) / repeats);
  end
end

% ---- velquery's work, exactly ------------------------------------------------------

% What velquery does for targets y and centres xc of pd terms at cut-off
% e, from its plan: the candidate centres of its blocks, the tests (a
% block's targets, rounded up to a vector of 4 lanes, times its candidates)
% and the admitted pairs.
function work = velquery_work (y, xc, sigma, e, pd)
  lanes = 4;
  blocks = velquery_plan(y, xc, sigma, e, pd);
  work = struct('candidates', sum(blocks(2, :)), ...
                'tests', (ceil(blocks(1, :) / lanes) * lanes) * blocks(2, :)', ...
                'admitted', sum(blocks(3, :)));
end

% ---- the fit ------------------------------------------------------------------------

% Non-negative least squares on the relative error: the rows (features and
% the measured time last) divided by their time.
function fitted = fit_group (fitted, rows, names, what)
  features = rows(:, 1:end - 1);
  seconds = rows(:, end);
  constants = lsqnonneg(features ./ seconds, ones(size(seconds)));
  off = abs(features * constants ./ seconds - 1);
  printf('%-44s %4d runs: |predicted/measured - 1| median %.2f, 90%% %.2f, largest %.2f\n', ...
         what, numel(seconds), median(off), quantile_of(off, 0.9), max(off));
  for i = 1:numel(names)
    fitted.(names{i}) = constants(i);
  end
end

function q = quantile_of (values, share)
  values = sort(values);
  q = values(max(1, ceil(share * numel(values))));
end

function print_estimates (ratios)
  big = ratios(:, 4) > 0;
  printf('velsum''s estimate over the exact count (median, 10%% to 90%%), of %d settings:\n', ...
         size(ratios, 1));
  names = {'candidates', 'tests', 'admitted pairs (settings with more than 1000)'};
  for i = 1:3
    r = ratios(:, i);
    if i == 3
      r = r(big);
    end
    printf('  %-48s %.2f  (%.2f to %.2f)\n', names{i}, median(r), quantile_of(r, 0.1), ...
           quantile_of(r, 0.9));
  end
end

function print_constants (fitted)
  printf('\nFitted, for cost_constants:\n');
  for name = fieldnames(fitted)'
    printf('  c.%-16s = %.3g;\n', name{1}, fitted.(name{1}));
  end
end
