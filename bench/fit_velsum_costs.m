function fit_velsum_costs (which)
  %FIT_VELSUM_COSTS  Times what velsum's cost model predicts and fits its
  %constants (cost_constants in toolbox/velsum.m).
  %
  %   octave-cli --eval "addpath('build/mex'); addpath('bench'); fit_velsum_costs"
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
  % velquery's work is counted exactly, by following its grid and blocks
  % (velquery_work below). Each group of constants is fitted by non-negative
  % least squares on the relative error. It prints the constants, in the
  % form of cost_constants, how far the fitted model lies from the times
  % (the median, the 90th percentile and the largest of |predicted/measured
  % - 1|), and how far velsum's estimate of velquery's work, from samples of
  % targets and centres, lies from the exact count. It takes about a
  % quarter of an hour.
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
  centres = xc / sigma;
  pairs = pair_sample(scene.probes, centres, Ny);
  for e = [4, 9, 16, 25]
    estimate = blocks_work(admitted_work(pairs, sqrt(e)), centres, scene, sqrt(e));
    if estimate.tests > 5e7
      continue;
    end
    work = velquery_work(y, xc, sigma, e);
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

% What velquery does for targets y and centres xc at cut-off e: the grid of
% its plan (cells at least the radius wide along the up to three widest
% coordinates of the centres' box within reach of the targets', at most
% 2K + 7 cells; no grid when no axis has more than two), its blocks of up
% to 512 targets in the order of their cells within a row, each block's
% candidate centres (its cells and the cells next to them), the tests
% (the block's targets, rounded up to 4 lanes, times its candidates) and
% the admitted pairs.
function work = velquery_work (y, xc, sigma, e)
  [d, Ny] = size(y);
  K = size(xc, 2);
  work = struct('candidates', 0, 'tests', 0, 'admitted', 0);
  inv = 1 / sigma;
  r = sqrt(max(e, 0) * (1 + 2^-20) + (d + 4) * 2^-1070) * (1 + 2^-20) / inv;
  low = min(xc, [], 2);
  high = max(xc, [], 2);
  first = min(y, [], 2);
  last = max(y, [], 2);
  if any(first - high > r * (1 + 2^-20) | low - last > r * (1 + 2^-20))
    return;
  end
  from = max(low, first - r);
  extent = max(from, min(high, last + r)) - from;
  [~, axes] = sort(-extent);
  axes = axes(1:min(3, d));
  budget = 2 * K + 7;
  inverse = min((1 - 2^-20) / r, 2^60);
  while true
    along = floor(extent(axes) * inverse) + 1;
    total = prod(along);
    if total <= budget
      break;
    end
    inverse = inverse * 0.8 * (budget / total) ^ (1 / numel(axes));
  end
  indexed = any(along > 2);
  if indexed
    centre_cells = cell_index(xc(axes, :), from(axes), inverse, along);
    target_cells = cell_index(y(axes, :), from(axes), inverse, along);
    cell = target_cells(1, :);
    stride = 1;
    for a = 2:numel(axes)
      stride = stride * along(a - 1);
      cell = cell + stride * target_cells(a, :);
    end
    [~, order] = sort(cell);
    row = floor(cell(order) / along(1));
    run = cumsum([true, diff(row) ~= 0]);
    starts = find([true, diff(row) ~= 0]);
    position = (1:Ny) - starts(run);
    block = cumsum([true, diff(run * 2^20 + floor(position / 512)) ~= 0]);
  else
    order = 1:Ny;
    block = floor((0:Ny - 1) / 512) + 1;
  end
  ends = [find(diff(block)), Ny];
  begins = [1, ends(1:end - 1) + 1];
  for b = 1:numel(begins)
    targets = order(begins(b):ends(b));
    if indexed
      lo = target_cells(:, targets(1));
      hi = target_cells(:, targets(end));
      near = centre_cells(1, :) >= lo(1) - 1 & centre_cells(1, :) <= hi(1) + 1;
      for a = 2:numel(axes)
        near = near & abs(centre_cells(a, :) - lo(a)) <= 1;
      end
      candidates = find(near);
    else
      candidates = 1:K;
    end
    work.candidates = work.candidates + numel(candidates);
    work.tests = work.tests + ceil(numel(targets) / 4) * 4 * numel(candidates);
    if isempty(candidates)
      continue;
    end
    squared = zeros(numel(targets), numel(candidates));
    for j = 1:d
      squared = squared + ((y(j, targets)' - xc(j, candidates)) * inv) .^ 2;
    end
    work.admitted = work.admitted + sum(squared(:) <= e);
  end
end

function cells = cell_index (points, from, inverse, along)
  position = (points - from) * inverse;
  cells = floor(position);
  cells(~(position >= 1)) = 0;
  cells = min(cells, along - 1);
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
