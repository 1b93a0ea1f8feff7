function [v, info] = velsum (x, w, y, sigma, tol)
%VELSUM  Gauss transform to within tol * sum(abs(w)), its parameters chosen for you.
%   v = velsum(x, w, y, sigma)
%   v = velsum(x, w, y, sigma, tol)
%   [v, info] = velsum(...)
%
%   Computes the weighted Gauss sum at every target y(:,j),
%
%       v(j) = sum over i of w(i) * exp(-|y(:,j) - x(:,i)|^2 / sigma^2),
%
%   to within tol * sum(abs(w)) at every target: tol bounds the error over
%   the sum of the weights' magnitudes, not relative to each v(j). Where
%   v(j) is small against sum(abs(w)), at targets far from most sources or
%   with a small sigma, the error relative to v(j) can be far larger than
%   tol (on our bench data, sources as targets, it is on 7 of 18 settings).
%   The guarantee is a proven bound, not a sample, and holds for any data
%   unless tol is below what double rounding allows (about Nx * eps): then
%   VELSUM sums directly, sets info.met to false and warns
%   (gaussmex:velsum:rounding). VELSUM takes whichever of three ways its
%   cost model predicts to be the fastest:
%
%     'ifgt'    VELMARK and VELQUERY, with K, p and e chosen so that the
%               bound below stays within tol: VELSUM puts the sources into
%               the cells of a grid, K clusters, and VELMARK expands each
%               cluster about its mean;
%     'cutoff'  every source its own centre (K = Nx, p = 2): VELQUERY adds
%               the exact Gaussians of the sources within the cut-off e of
%               each target; wins when sigma is small;
%     'direct'  the exact sum, in blocks of targets (never an Nx x Ny
%               matrix); also taken when no other way meets tol.
%
%   The bound. A source at scaled distance a = |x_i - xc|/sigma from its
%   centre xc errs by at most |w_i| (2ab)^p/p! exp(-(a - b)^2) when the
%   centre, at scaled distance b from the target, is admitted (b <= ry =
%   sqrt(e)): that is the remainder of the Taylor series that VELMARK
%   truncates. When the centre is skipped (b > ry), the source is at least
%   ry - a from the target and its whole term, at most |w_i| exp(-(ry - a)^2),
%   is lost. VELSUM adds up the larger of the two over the sources, each
%   with its own a and the worst b; rx is the largest a. It knows each
%   source's centre because it makes the clusters itself.
%   The bound W (2^p/p!) rx^p ry^p + W exp(-ry^2) often quoted for this
%   expansion (W = sum(abs(w))) does not hold with a cut-off: a skipped
%   centre's sources may lie much nearer to the target than the centre.
%   To the bound VELSUM adds the worst rounding of double arithmetic, at
%   most (Nx + K*pd + 3p + (d+1)*(1600 + rx^2) + 20) * eps * W for an
%   expansion (doc/velsum.md derives it; the cut-off e is kept at 1600 or
%   less for it) and (Nx + d + 5) * eps * W for the direct sum.
%
%   Inputs
%     x      d x Nx  source points, one per column, finite
%     w      Nx      one weight per source (any shape), of any sign, finite;
%                    [] for all ones
%     y      d x Ny  target points, one per column, finite; Ny may be 0
%     sigma  scalar  bandwidth, positive
%     tol    scalar  largest error allowed, relative to sum(abs(w)),
%                    positive and below 1; default 1e-6
%
%   Outputs
%     v      1 x Ny  the sum at each target
%     info   struct  what was done:
%       method          'ifgt', 'cutoff' or 'direct'
%       K, p, e         the parameters given to VELMARK and VELQUERY
%                       ([] for 'direct')
%       rx              largest source-to-centre distance over sigma
%                       ([] for 'direct')
%       bound           the guaranteed largest error over sum(abs(w))
%       met             true when bound <= tol, false when tol lies below
%                       what rounding allows (and VELSUM warned)
%       predicted_time  seconds: the choice itself plus the cost model's
%                       prediction for the chosen way
%       time            seconds taken in all, without the check below
%       sample_targets  number of targets checked against the direct sum
%                       (none for 'direct', which is the reference)
%       sample_error    largest error at those targets, each relative to
%                       the exact value there
%       sample_error_w  largest error at those targets over sum(abs(w)),
%                       the measure that tol bounds
%   The check at a fixed, evenly spread sample of targets runs only when
%   info is asked for, and takes about a tenth of the predicted time of v at
%   most.
%
%   Errors (identifier gaussmex:velsum:<what>)
%     nargin     fewer than four inputs
%     type       x, w or y not a real, full, two-dimensional double matrix;
%                sigma or tol not a real double scalar
%     dimension  x has no rows
%     y          y does not have the rows of x
%     weights    w does not hold one weight per point of x
%     finite     x, w or y holds NaN or Inf
%     sigma      sigma is not positive and finite
%     tol        tol is not positive and below 1
%
%   Warning
%     gaussmex:velsum:rounding  tol lies below what rounding allows for
%                the sizes: v is the direct sum, and info.bound says how
%                far it may err
%
%   Example
%     x = rand(3, 20000);  w = rand(1, 20000);
%     [v, info] = velsum(x, w, x, 0.05, 1e-6);
%     info.method, info.sample_error_w
%
%   VELSUM is an M-file on top of VELMARK and VELQUERY; it runs in Octave
%   and in MATLAB (R2016b or later).
%
%   See also VELMARK, VELQUERY, CONTENTS.

  started = tic;
  if nargin < 4
    fail('nargin', ['expected at least 4 inputs, got %d. ' ...
                    'Usage: v = velsum(x, w, y, sigma, [tol])'], nargin);
  end
  if nargin < 5 || isempty(tol)
    default_tol = 1e-6;
    tol = default_tol;
  end
  [w, sizes] = checked_inputs(x, w, y, sigma, tol);
  % The sums are formed for weights of at most 1 in magnitude and scaled
  % back at the end, so that no coefficient of the model overflows however
  % large the weights are; the bound, relative to sum(abs(w)), is the same.
  unit = max([abs(w), 0]);
  if unit > 0
    w = w / unit;
  end
  W = sum(abs(w));

  plan = chosen_plan(x, w, y, sigma, tol, W, sizes);
  plan.predicted_time = toc(started) + plan.cost;
  [v, plan] = evaluated(plan, x, w, y, sigma, tol, W, sizes);
  plan.time = toc(started);
  if plan.bound > tol
    warning('gaussmex:velsum:rounding', ['velsum: tol = %g lies below what double rounding ' ...
            'allows for %d sources; the direct sum may err by %g of sum(abs(w)) (info.bound)'], ...
            tol, sizes.Nx, plan.bound);
  end

  if nargout > 1
    info = report(plan, v, x, w, y, sigma, tol, W, sizes);
  end
  if unit > 0
    v = v * unit;
  end
end

% ---- inputs ----------------------------------------------------------------

function [w, sizes] = checked_inputs (x, w, y, sigma, tol)
  require_real_matrix(x, 'x');
  require_real_matrix(y, 'y');
  sizes.d = size(x, 1);
  sizes.Nx = size(x, 2);
  sizes.Ny = size(y, 2);
  if sizes.d < 1
    fail('dimension', 'x must have at least one row (one per coordinate of a point)');
  end
  if size(y, 1) ~= sizes.d
    fail('y', 'y must have the %d rows of x, one per coordinate (it has %d)', sizes.d, size(y, 1));
  end
  if isempty(w)
    w = ones(1, sizes.Nx);
  else
    require_real_matrix(w, 'w');
    if numel(w) ~= sizes.Nx
      fail('weights', 'w must hold one weight per point of x, %d (it holds %d)', ...
           sizes.Nx, numel(w));
    end
    w = reshape(w, 1, sizes.Nx);
  end
  require_finite(x, 'x');
  require_finite(w, 'w');
  require_finite(y, 'y');
  require_real_scalar(sigma, 'sigma');
  if ~(sigma > 0 && isfinite(sigma))
    fail('sigma', 'sigma must be positive and finite (it is %g)', sigma);
  end
  require_real_scalar(tol, 'tol');
  if ~(tol > 0 && tol < 1)
    fail('tol', ['tol must be positive and below 1 (an error of sum(abs(w)) ' ...
                 'allows any answer); it is %g'], tol);
  end
end

function require_real_matrix (a, name)
  if ~isa(a, 'double') || ~isreal(a) || issparse(a)
    fail('type', '%s must be a real, full double matrix (it is %s)', name, kind_of(a));
  end
  if ndims(a) > 2
    fail('type', '%s must be a two-dimensional matrix (it has %d dimensions)', name, ndims(a));
  end
end

function require_real_scalar (a, name)
  if ~isa(a, 'double') || ~isreal(a) || issparse(a) || numel(a) ~= 1
    fail('type', '%s must be a real double scalar (it is %s)', name, kind_of(a));
  end
end

function require_finite (a, name)
  if ~all(isfinite(a(:)))
    fail('finite', '%s must be finite (it holds NaN or Inf)', name);
  end
end

% What kind of array came, in words.
function kind = kind_of (a)
  if issparse(a)
    kind = 'sparse';
  elseif isnumeric(a) && ~isreal(a)
    kind = 'complex';
  elseif ~isa(a, 'double')
    kind = class(a);
  else
    kind = sprintf('%d x %d', size(a, 1), size(a, 2));
  end
end

function fail (what, format, varargin)
  error(['gaussmex:velsum:' what], ['velsum: ' format], varargin{:});
end

% ---- the choice --------------------------------------------------------------

% The fastest plan by the cost model among those whose bound meets tol.
function plan = chosen_plan (x, w, y, sigma, tol, W, sizes)
  c = cost_constants();
  plan = direct_plan(c, sizes);
  if sizes.Ny == 0 || W == 0 || sizes.Nx < 2
    % Nothing to sum, or one source: exact at no cost, or as cheap as can be.
    plan.bound = (sizes.Ny > 0 && W > 0) * direct_rounding(sizes);
  elseif plan.cost > 2 * c.level && tol > expansion_rounding(sizes, 1, 1, 2, 0)
    % Worth choosing: the direct sum takes longer than the least choice (a
    % grid tried, and tried again), and the rounding of an expansion leaves
    % room for tol.
    scene = scene_of(x, w, y, sigma, W);
    [plan, tried] = cheapest_expansion(plan, c, scene, tol, sizes);
    plan = exact_expansion(plan, tried, c, scene, tol, sizes);
  end
end

function plan = direct_plan (c, sizes)
  plan = struct('method', 'direct', 'K', [], 'p', [], 'e', [], 'rx', [], ...
                'bound', direct_rounding(sizes), 'cost', direct_time(c, sizes), ...
                'clusters', [], 'predicted_time', 0, 'time', 0);
end

function best = cheaper (best, candidate)
  if candidate.cost < best.cost
    best = candidate;
  end
end

% What every plan looks at: the sources with their weights over
% sum(abs(w)), and a sample of them spread over them with their weights
% made to add up to 1 (few), on which the grids are tried; the sources'
% box; the targets' box, probe targets spread over them, at which the
% pairs within a radius are counted, and a larger sample, whose cells stand
% for those of all targets in velquery's grid.
function scene = scene_of (x, w, y, sigma, W)
  sampled = sample_sizes();
  Ny = size(y, 2);
  scene.sigma = sigma;
  scene.all = struct('x', x, 'weights', abs(w') / W);
  sample = spread_sample(size(x, 2), sampled.sources);
  weights = abs(w(sample)');
  scene.few = struct('x', x(:, sample), 'weights', weights / sum(weights));
  scene.source_box = [min(x, [], 2), max(x, [], 2)];
  scene.target_box = [min(y, [], 2), max(y, [], 2)];
  scene.probes = y(:, spread_sample(Ny, sampled.probes));
  scene.targets = y(:, spread_sample(Ny, sampled.plan_targets));
  scene.Ny = Ny;
end

% How much of the data the choice looks at: the sources the grids are
% first tried on, the targets at which admitted pairs are counted and the
% centres they are counted against, and the targets whose cells stand for
% all in velquery's plan. Enough for the cost model's accuracy, few enough
% to take a millisecond or two. And velquery's own samples, on which it
% decides whether its grid pays: its pairs are those of the probes and of
% up to as many centres, no more than a probe_share-th of all pairs, and
% the cells of plan_centres centres stand for those of all.
function n = sample_sizes ()
  n = struct('sources', 4096, 'probes', 64, 'centres', 192, 'plan_targets', 2048, ...
             'probe_share', 32, 'plan_centres', 512);
end

% The shares of the budget left to the sources of skipped centres: the
% first is the one of the search, the others are tried on the grids found
% cheapest.
function s = budget_shares ()
  s = [0.5, 0.1, 0.9];
end

% The expansion over grids ever finer, from one cluster of all sources to
% cells of side 4 (over sigma) or less, each next side sqrt(1/2) of the
% last, each with the least order and cut-off that the bound allows: no
% cut-off and order worth having meet the bound for sources much farther
% from their mean, and a clump of sources that a coarser cell would take in
% whole falls into a few cells of side 4, each as good. The cut-off method
% joins once an expansion has set the mark to beat, or at the end. The
% grids are tried on the sample of sources while their cells hold eight of
% it on average, then on all sources. The search stops once two grids in a
% row have not cost less than the best, when the cells hold about two
% sources each (the cut-off method is the finer limit), or when no finer
% grid can cost less than the best plan: its K velmark calls and K centres
% alone would cost more. All of it follows from the data and the model,
% never from a measured time, so that the same call always makes the same
% choice and returns the same bits. Returns the best plan of the other
% ways and the cost, side and plan of every grid tried, with its clusters
% when they are of all sources.
function [best, tried] = cheapest_expansion (best, c, scene, tol, sizes)
  coarsest = 4;          % the widest cells after the one of all sources, over sigma
  most_grids = 60;       % finer grids tried at most
  stall_limit = 2;       % grids in a row not cheaper that end the search
  sample_per_cell = 8;   % sources of the sample per cell, on average, worth a grid
  extent = max(scene.source_box(:, 2) - scene.source_box(:, 1)) / scene.sigma;
  % The first side of coarsest or less, each next sqrt(1/2) of the last;
  % 2100 steps are beyond any finite extent (2^1024), for an infinite one.
  first = min(max(1, ceil(2 * log2(extent / coarsest))), 2100);
  sides = [Inf, extent * 2 .^ (-(first:first + most_grids - 1) / 2)];
  sides = sides([true, sides(2:end) <= coarsest]);
  shares = budget_shares();
  sources = scene.few;
  tried = struct('cost', {}, 'side', {}, 'clusters', {}, 'plan', {});
  least = Inf;
  stalled = 0;
  cutoff = false;
  last = [];
  for side = sides
    clusters = grid_clusters(sources, scene, side);
    if isequal(clusters.labels, last)
      % The same cells occupied by the same sources as the last grid: the
      % same plan, which did not cost less then.
      candidate.cost = Inf;
    else
      candidate = expansion_plan(c, scene, tol, sizes, clusters, shares(1), min(best.cost, least));
      tried(end + 1).cost = candidate.cost;
      tried(end).side = side;
      tried(end).plan = candidate;
      if size(sources.x, 2) == sizes.Nx
        tried(end).clusters = clusters;
      end
    end
    last = clusters.labels;
    if candidate.cost < least
      least = candidate.cost;
      stalled = 0;
    elseif isfinite(least)
      stalled = stalled + 1;
    end
    stop = extent == 0 || stalled == stall_limit || 2 * clusters.K > sizes.Nx;
    if ~cutoff && (isfinite(least) || stop)
      best = cheaper(best, cutoff_plan(c, scene, tol, sizes, min(best.cost, least)));
      cutoff = true;
    end
    if stop || least_expansion_time(c, sizes, clusters.K) >= min(best.cost, least)
      break;
    end
    if sample_per_cell * clusters.K > size(sources.x, 2)
      sources = scene.all;
    end
  end
  if ~cutoff
    best = cheaper(best, cutoff_plan(c, scene, tol, sizes, min(best.cost, least)));
  end
end

% The cheapest of the grids tried, with the clusters of all sources: the
% order and cut-off for three shares of the budget, and refined; the next
% cheapest grid too while the best so far costs a fifth more than that was
% predicted to (when tried on the sample of sources), up to three grids;
% or the best plan of the other ways if that costs less. A grid tried on
% all sources keeps the plan of its first share when that plan costs less
% than a look at the other shares would.
function plan = exact_expansion (plan, tried, c, scene, tol, sizes)
  most_grids = 3;        % grids taken again with all sources, at most
  retry_margin = 1.2;    % the best's cost over the next grid's prediction that
                         % is worth taking that grid again
  shares = budget_shares();
  [predicted, order] = sort([tried.cost]);
  for i = 1:min(most_grids, sum(predicted < plan.cost))
    known = tried(order(i));
    clusters = known.clusters;
    if isempty(clusters)
      clusters = grid_clusters(scene.all, scene, known.side);
      candidate = expansion_plan(c, scene, tol, sizes, clusters, shares, plan.cost);
    elseif known.cost < c.level
      candidate = known.plan;
    else
      candidate = cheaper(known.plan, expansion_plan(c, scene, tol, sizes, clusters, shares(2:end), ...
                                                     min(plan.cost, known.cost)));
    end
    if candidate.cost < plan.cost
      plan = refined_expansion(candidate, clusters, c, scene, tol, sizes);
      plan.clusters = clusters;
    end
    if i == numel(predicted) || plan.cost <= retry_margin * predicted(i + 1)
      break;
    end
  end
end

% The least order p, with its cut-off, that the bound allows for the
% clusters, and the predicted cost: a share of the budget for the sources
% of skipped centres, which sets the cut-off, and the rest for the
% truncation, which sets p (all of it when no centre can be skipped); the
% cheapest of the shares given. refined_expansion shares it better. A plan
% that cannot cost less than bar costs at least what is returned.
function plan = expansion_plan (c, scene, tol, sizes, clusters, shares, bar)
  plan = direct_plan(c, sizes);
  plan.cost = Inf;
  K = clusters.K;
  bins = distance_histogram(clusters.distances, clusters.weights);
  [p, pd] = orders(sizes.d, K);
  budget = room(tol, sizes, K, pd, p, bins.edges(end));
  p = p(budget > 0);
  pd = pd(budget > 0);
  budget = budget(budget > 0);
  if isempty(p)
    return;
  end
  centres = clusters.means;
  far = target_reach(centres, scene.target_box, 1 / scene.sigma);
  pairs = pair_sample(scene, centres);
  for share = shares
    ry = min(min(skip_radius(bins, share * min(budget)), far * (1 + guard())), ...
             largest_cutoff_radius());
    first = least_order(bins, ry, p, budget, far);
    if ~isempty(first)
      cost = query_cost(c, sizes, pd(first), build_time(c, sizes, clusters, pd(first)), ...
                        centres, scene, ry, pairs, min(bar, plan.cost));
      if cost < plan.cost
        plan.method = 'ifgt';
        plan.K = K;
        plan.p = p(first);
        plan.e = ry^2;
        plan.rx = bins.edges(end);
        plan.bound = expansion_bound(bins, ry, p(first), far, sizes, K);
        plan.cost = cost;
      end
    end
  end
end

% The index of the least of the orders p whose bound at the cut-off radius
% ry is within its budget, or [] if none: every fourth order first, then
% the three below the first of those that meets it.
function first = least_order (bins, ry, p, budget, reach)
  stride = 4;
  coarse = 1:stride:numel(p);
  first = find(source_bound(bins, ry, p(coarse), reach) <= budget(coarse)', 1);
  if isempty(first)
    return;
  end
  near = max(coarse(first) - stride + 1, 1):coarse(first);
  first = near(find(source_bound(bins, ry, p(near), reach) <= budget(near)', 1));
end

% The bound of an expansion of K centres at order p and cut-off radius ry,
% its rounding included.
function b = expansion_bound (bins, ry, p, reach, sizes, K)
  rx = bins.edges(end);
  b = source_bound(bins, ry, p, reach) + expansion_rounding(sizes, K, term_count(p, sizes.d), p, rx);
end

% What the bound may take at orders p, pd terms: tol less the rounding,
% with a margin for centres that another host rounds otherwise.
function budget = room (tol, sizes, K, pd, p, rx)
  centre_margin = 1e-6;
  budget = (tol - expansion_rounding(sizes, K, pd, p, rx)) * (1 - centre_margin);
end

% The same clusters with the budget shared at every order up to the one
% found and the least cut-off each allows. Worth its milliseconds only for
% a plan that takes much longer.
function plan = refined_expansion (plan, clusters, c, scene, tol, sizes)
  if plan.cost < c.worth_refining
    return;
  end
  bins = distance_histogram(clusters.distances, clusters.weights);
  centres = clusters.means;
  far = target_reach(centres, scene.target_box, 1 / scene.sigma);
  pairs = pair_sample(scene, centres);
  step = 0.05;
  % Radii from rx up to the cut-off found, where the order found meets the
  % bound.
  radii = [plan.rx + (0:step:sqrt(plan.e) - plan.rx)'; sqrt(plan.e)];
  for p = 2:plan.p
    pd = term_count(p, sizes.d);
    budget = room(tol, sizes, plan.K, pd, p, plan.rx);
    at = find(source_bound(bins, radii, p, far) <= budget, 1);
    if ~isempty(at)
      ry = radii(at);
      if at > 1
        ry = least_radius(bins, p, budget, far, radii(at - 1), ry);
      end
      cost = query_cost(c, sizes, pd, build_time(c, sizes, clusters, pd), ...
                        centres, scene, ry, pairs, plan.cost);
      if cost < plan.cost
        plan.p = p;
        plan.e = ry^2;
        plan.bound = expansion_bound(bins, ry, p, far, sizes, plan.K);
        plan.cost = cost;
      end
    end
  end
end

% The smallest radius between an infeasible lo and a feasible hi, by
% bisection, keeping hi feasible.
function hi = least_radius (bins, p, budget, reach, lo, hi)
  bisections = 30;   % to a billionth of the interval
  for i = 1:bisections
    mid = (lo + hi) / 2;
    if source_bound(bins, mid, p, reach) <= budget
      hi = mid;
    else
      lo = mid;
    end
  end
end

% Every source its own centre: xc = x, and A_k holds the weights in its
% first row and zeros below, so that velquery adds w_i exp(-|y - x_i|^2 /
% sigma^2) exactly for the sources within the cut-off. The only error is
% that of the skipped sources, each at most exp(-e) of its weight. A plan
% that cannot cost less than bar costs at least what is returned.
function plan = cutoff_plan (c, scene, tol, sizes, bar)
  plan = direct_plan(c, sizes);
  plan.cost = Inf;
  rounding = expansion_rounding(sizes, sizes.Nx, sizes.d + 1, 2, 0);
  budget = tol - rounding;
  if budget <= 0
    return;
  end
  ry = cutoff_radius(0, budget);
  sources = scene.all.x;
  plan.method = 'cutoff';
  plan.K = sizes.Nx;
  plan.p = 2;
  plan.e = ry^2;
  plan.rx = 0;
  plan.bound = exp(-(ry * (1 - guard()))^2) + rounding;
  plan.cost = query_cost(c, sizes, sizes.d + 1, 0, sources, scene, ry, ...
                         pair_sample(scene, sources), bar);
end

% ---- the clusters --------------------------------------------------------------

% The sources in the cells of a grid whose cells are cubes of side h (over
% sigma), centred on the sources' box (one cell for h = Inf), as clusters
% numbered in the order of their cells: their means as velmark forms them,
% each source's distance to its mean over sigma, and the velmark calls they
% take (a call for each cluster of two or more sources).
function clusters = grid_clusters (sources, scene, h)
  x = sources.x;
  if isinf(h)
    labels = ones(size(x, 2), 1);
  else
    side = h * scene.sigma;
    box = scene.source_box;
    along = max(ceil((box(:, 2) - box(:, 1)) / side), 1);
    origin = (box(:, 1) + box(:, 2) - along * side) / 2;
    cells = min(max(floor((x - origin) / side), 0), along - 1);
    labels = cell_labels(cells, along);
  end
  K = max(labels);
  counts = accumarray(labels, 1, [K 1]);
  means = cluster_means(x, labels, counts);
  clusters = struct('K', K, 'side', h, 'labels', labels, 'counts', counts, 'means', means, ...
                    'distances', centre_distances(x, labels, means, 1 / scene.sigma), ...
                    'weights', sources.weights, 'calls', sum(counts > 1));
end

% The numbers 1..K of the occupied cells, in the order of the cells, from
% each source's cell along every coordinate (0 to along - 1). The cell
% numbers stay exact: when they would grow beyond 2^50, those of the
% coordinates so far are replaced by their ranks.
function labels = cell_labels (cells, along)
  exact_cells = 2^50;   % cell numbers below it stay exact in a double
  id = cells(1, :)';
  span = along(1);
  for k = 2:size(cells, 1)
    if span * along(k) > exact_cells
      [~, ~, id] = unique(id);
      id = id(:) - 1;
      span = max(id) + 1;
    end
    id = id + span * cells(k, :)';
    span = span * along(k);
  end
  if span <= 4 * numel(id)   % few cells per source: count them all
    rank = cumsum(accumarray(id + 1, 1, [span 1]) > 0);
    labels = rank(id + 1);
  else
    [~, ~, labels] = unique(id);
  end
  labels = labels(:);
end

% The means as velmark computes them: sums in point order (accumarray adds
% in the order given), times the reciprocal of the count.
function means = cluster_means (x, labels, counts)
  K = numel(counts);
  reciprocal = 1 ./ counts;
  means = zeros(size(x, 1), K);
  for k = 1:size(x, 1)
    means(k, :) = (accumarray(labels, x(k, :)', [K 1]) .* reciprocal)';
  end
end

% Each source's distance to its centre over sigma. (A row of the centres
% is taken first: Octave indexes a vector by a long list much faster than
% a matrix.)
function a = centre_distances (x, labels, centres, scale)
  a2 = zeros(size(x, 2), 1);
  for k = 1:size(x, 1)
    centre = centres(k, :);
    centre = centre(labels);
    t = (x(k, :)' - centre(:)) * scale;
    a2 = a2 + t .* t;
  end
  a = sqrt(a2);
end

% ---- the bound -------------------------------------------------------------

% Relative slack for distances computed in floating point: a distance
% computed as r is taken to be anywhere in r * (1 -+ guard).
function g = guard ()
  g = 1e-12;
end

% The bound, relative to sum(abs(w)), for sources whose weights (over
% sum(abs(w))) fall into bins with upper distance edges, at cut-off radii
% ry and orders p (of one size, or one of them a scalar). No target lies
% farther than reach from any centre (reach allows for rounding already).
% Each source errs by its truncation error if its centre is admitted, or
% loses its whole term if the centre is skipped; the bound takes the larger
% for each. When ry covers the reach, no centre is ever skipped.
function b = source_bound (bins, ry, p, reach)
  ry = ry(:);
  p = p(:);
  a = bins.edges * (1 + guard());
  truncation = exp(log_truncation(a, min(ry, reach) * (1 + guard()), p));
  b = max(truncation, skipped_loss(a, ry) .* (ry < reach)) * bins.weights';
end

% What a source a from its centre loses, relative to its weight, when the
% centre is skipped at the cut-off radius ry (a column): its term, at most
% exp(-(ry - a)^2).
function loss = skipped_loss (a, ry)
  loss = exp(-max(ry(:) * (1 - guard()) - a, 0) .^ 2);
end

% The least cut-off radius, to 1/64 of the way from the nearest source to
% the radius rx alone would need, at which the sources of skipped centres
% lose at most budget.
function ry = skip_radius (bins, budget)
  steps = 64;
  a = bins.edges * (1 + guard());
  hi = cutoff_radius(bins.edges(end), budget);
  radii = hi - (hi - a(1)) * (steps - 1:-1:0)' / steps;
  ry = radii(find(skipped_loss(a, radii) * bins.weights' <= budget, 1));
end

% log of the largest truncation error, relative to its weight, of a source
% at scaled distance a from its centre, over targets admitted within ry of
% the centre (b <= ry). With u and t the scaled offsets of source and target
% from the centre, the exact term is exp(-a^2 - b^2) exp(2 u.t) and the
% expansion keeps the terms of exp(2 u.t) of degree below p; the rest is at
% most Z^p/p! / (1 - Z/(p+1)) for Z = 2ab >= |2 u.t|, Z < p + 1 (a
% geometric tail: n! >= p! (p+1)^(n-p)). Maximised over a and b separately,
% exp(-a^2) a^p peaks at a = sqrt(p/2), and so does exp(-b^2) b^p; the
% result rises with a and with ry. For Z >= p + 1 the tail is as large as
% the term itself, and the bound is 1.
function lt = log_truncation (a, ry, p)
  Z = 2 * a .* ry;
  peak = sqrt(p / 2);
  am = min(a, peak);
  bm = min(ry, peak);
  lt = p .* log(2 * am .* bm) - am .^ 2 - bm .^ 2 - gammaln(p + 1) ...
       - log(max(1 - Z ./ (p + 1), realmin));
  lt = min(lt, 0);
  lt(Z >= p + 1) = 0;
end

% The radius ry at which a source rx from its skipped centre loses at most
% budget of its weight: exp(-(ry - rx)^2) <= budget, by a margin that
% outlasts the rounding of the exponential.
function ry = cutoff_radius (rx, budget)
  ry = (rx * (1 + guard()) + sqrt(-log(budget))) / (1 - guard()) + guard();
end

% The farthest any target lies from any centre, over sigma: the farthest
% corner of the targets' bounding box from each centre. The differences are
% taken before scaling, so that they keep their relative accuracy however
% far from the origin the points lie.
function r = target_reach (centres, box, scale)
  far = max(abs(centres - box(:, 1)), abs(centres - box(:, 2))) * scale;
  r = sqrt(max(sum(far .^ 2, 1))) * (1 + guard());
end

% Weights by distance, in 40 bins whose upper edges are rx * sqrt(k/40): the
% bound grows fastest with the distance near rx, where the bins are finest.
function bins = distance_histogram (a, w)
  count = 40;
  rx = max(a);
  bins.edges = rx * sqrt((1:count) / count);
  bin = min(max(ceil(count * (a / max(rx, realmin)) .^ 2), 1), count);
  bins.weights = accumarray(bin, w, [count 1])';
end

% Worst-case rounding of an expansion relative to sum(abs(w)): the sums of
% the coefficients (up to Nx terms), of the evaluation (up to K * pd terms),
% the products forming each term, and the exponentials of squared distances
% of at most rx^2 in velmark and e in velquery; doc/velsum.md derives it.
% It holds for cut-offs e up to largest_cutoff_radius()^2.
function r = expansion_rounding (sizes, K, pd, p, rx)
  r = eps * (sizes.Nx + K .* pd + 3 * p ...
             + (sizes.d + 1) * (largest_cutoff_radius()^2 + rx .^ 2) + 20);
end

% The cut-off radius ry is never set beyond this, the premise of the
% rounding allowance: beyond it the bound charges the sources of a skipped
% centre with whatever they lose, which for a centre 40 sigma away is below
% exp(-(40 - rx)^2) of their weight.
function r = largest_cutoff_radius ()
  r = 40;
end

% Worst-case rounding of the direct sum relative to sum(abs(w)).
function r = direct_rounding (sizes)
  r = eps * (sizes.Nx + sizes.d + 5);
end

% ---- the cost model ----------------------------------------------------------

% Seconds per unit of work, measured on our two-core x86-64 machine (AVX2
% path, Octave 7.3) and fitted by bench/fit_velsum_costs.m, which says how;
% velquery's since it takes its grid only where the grid pays. Only their
% ratios matter for the choice: a faster machine keeps it, modules made
% faster in one part call for measuring again.
function c = cost_constants ()
  c.call = 11e-6;             % a module call
  c.build = 75e-6;            % velsum's model cluster by cluster: to start,
  c.build_point = 19e-9;      % per source and coordinate (the sort),
  c.mark_call = 17e-6;        % per velmark call (a cluster of two or more),
  c.mark_term = 0.35e-9;      % per source and term
  c.query_target = 5.4e-9;    % velquery: per target (its cell and order)
  c.query_test = 0.53e-9;     % per target, candidate centre and coordinate
  c.query_admit = 6.5e-9;     % per admitted pair (its exp)
  c.query_term = 0.19e-9;     % per admitted pair and term
  c.query_lane = 1.6e-9;      % per candidate and term: the empty lanes of a
                              % block's last group of 16 for a centre
  c.direct_pair = 2.6e-9;     % direct sum: per source and target
  c.direct_coord = 1.9e-9;    % direct sum: more per coordinate
  c.direct_block = 31e-6;     % direct sum: per block of targets
  c.level = 1.6e-3;           % velsum: a grid tried (on up to 4096 sources)
  c.worth_refining = 0.05;    % the plans whose refinement pays
end

function t = direct_time (c, sizes)
  blocks = ceil(sizes.Ny / direct_block(sizes.Nx));
  t = sizes.Nx * sizes.Ny * (c.direct_pair + c.direct_coord * sizes.d) + blocks * c.direct_block;
end

% velsum's model, velmark cluster by cluster.
function t = build_time (c, sizes, clusters, pd)
  t = c.build + c.build_point * sizes.Nx * sizes.d + c.mark_call * clusters.calls ...
      + c.mark_term * sizes.Nx * pd;
end

% velquery with centres of pd terms doing the work estimated. Its
% expansions run 16 lanes at a time: every admitted pair fills a lane, and
% a candidate that admits any target of a block leaves some lanes of its
% last group empty, which costs about a constant per candidate.
function t = query_time (c, sizes, pd, work)
  t = c.call + c.query_target * sizes.Ny + c.query_test * work.tests * sizes.d ...
      + c.query_admit * work.admitted ...
      + pd * (c.query_term * work.admitted + c.query_lane * work.candidates);
end

% What a grid with about K clusters costs at least, its search included: a
% velmark call per cluster, a target each, a term per source.
function t = least_expansion_time (c, sizes, K)
  t = c.level + 2 * c.call + c.mark_call * K + c.query_target * sizes.Ny + c.mark_term * sizes.Nx;
end

% The orders worth trying for K centres, p = 2 upwards while A_k stays
% within 2^24 doubles (128 MB), and their term counts.
function [p, pd] = orders (d, K)
  highest_order = 100;
  largest_model = 2^24;
  p = 2:highest_order;
  pd = term_count(p, d);
  keep = K * pd <= largest_model;
  p = p(keep);
  pd = pd(keep);
end

% pd = nchoosek(p + d - 1, d), the number of monomials of degree below p.
function pd = term_count (p, d)
  pd = round(exp(gammaln(p + d) - gammaln(p) - gammaln(d + 1)));
end

% ---- velquery's work -----------------------------------------------------------

% velquery's time with the centres, of pd terms, at the cut-off radius r
% (over sigma; velquery is given e = r^2), plus other; or, when the
% admitted pairs alone make it at least bar, that lower bound, without the
% candidates and tests of velquery's blocks.
function t = query_cost (c, sizes, pd, other, centres, scene, r, pairs, bar)
  work = admitted_work(pairs, r);
  t = other + query_time(c, sizes, pd, work);
  if t < bar
    t = other + query_time(c, sizes, pd, blocks_work(work, centres, scene, r, pd));
  end
end

% The admitted pairs at the cut-off radius r, from the sample.
function work = admitted_work (pairs, r)
  work = struct('admitted', pairs.weight * sum(pairs.squared <= r^2), 'candidates', 0, 'tests', 0);
end

% And the candidate centres and tests of velquery's blocks, with velquery's
% own plan for centres of pd terms.
function work = blocks_work (work, centres, scene, r, pd)
  [grid, blocks] = query_grid(centres, scene, r^2, pd);
  [work.candidates, work.tests] = query_blocks(centres, scene.Ny, grid, blocks);
end

% The squared distances of the probe targets to up to most of the centres
% (by default sample_sizes' centres), spread over them, over sigma as
% velquery computes them, and the number of pairs that each stands for.
function pairs = pair_sample (scene, centres, most)
  if nargin < 3
    sampled = sample_sizes();
    most = sampled.centres;
  end
  K = size(centres, 2);
  sample = centres(:, spread_sample(K, most));
  pairs.squared = reshape(squared_distances(scene.probes, sample, 1 / scene.sigma), [], 1);
  pairs.weight = scene.Ny * K / numel(pairs.squared);
end

% The grid velquery takes over the centres for the scene's targets at
% cut-off e, for centres of pd terms, or that it takes none: cells at least
% its radius r wide (query_radius) along the up to three widest coordinates
% of the centres' box within reach of the targets', at most 2K + 7 of
% them, taken where some axis has more than two cells and the grid pays
% (grid_pays). No axes, and the grid taken, where no centre comes within r
% of any target. The arithmetic is velquery's, operation for operation, so
% that in Octave the grid is velquery's to the last cell. Fields: indexed,
% axes (the coordinates), from (where cell 0 starts along each), inverse
% (of the cell width along each) and along (the cells along each). With
% them the blocks of the sampled targets (grid_blocks) and the estimated
% costs of the grid and of the plain pass on which velquery decides, in ns
% (empty where it decides on neither).
function [grid, blocks, costs] = query_grid (centres, scene, e, pd)
  [d, K] = size(centres);
  most_axes = 3;
  most_cells = 2 * K + 7;   % what velquery's scratch holds
  grid = struct('indexed', false, 'axes', zeros(1, 0), 'from', zeros(0, 1), ...
                'inverse', zeros(0, 1), 'along', zeros(0, 1));
  blocks = [];
  costs = [];
  inv = 1 / scene.sigma;
  target_box = scene.target_box;
  if K == 0 || scene.Ny == 0 || ~(isfinite(inv) && inv ~= 0 && isfinite(e))
    return;
  end
  r = query_radius(e, inv, d);
  if ~(r < Inf)
    return;
  end
  low = min(centres, [], 2);
  high = max(centres, [], 2);
  apart = r * (1 + query_margin());
  if any(target_box(:, 1) - high > apart | low - target_box(:, 2) > apart)
    grid.indexed = true;   % no centre is near any target
    return;
  end
  from = max(low, target_box(:, 1) - r);
  extent = max(from, min(high, target_box(:, 2) + r)) - from;
  [~, widest] = sort(-extent);   % stable: of equal extents the first coordinate
  grid.axes = widest(1:min(most_axes, d))';
  grid.from = from(grid.axes);
  [grid.along, grid.inverse] = grid_cells(extent(grid.axes), r, most_cells);
  if any(grid.along > 2)
    blocks = grid_blocks(scene.targets, scene.Ny, grid);
    [costs, blocks] = plan_costs(centres, scene, e, pd, grid, blocks);
    grid.indexed = costs(1) < costs(2);
  end
end

% velquery's radius for the cut-off e and inv = 1 / sigma: beyond it a
% centre's computed squared scaled distance to a target exceeds e, rounding
% included.
function r = query_radius (e, inv, d)
  underflow = 2^-1070;   % times d + 4: the margin over the underflow of the squares
  r = sqrt(max(e, 0) * (1 + query_margin()) + (d + 4) * underflow) * (1 + query_margin()) / abs(inv);
end

% velquery's relative margin over the rounding of distances, in its radius
% and in the width of its cells.
function m = query_margin ()
  m = 2^-20;
end

% velquery's cells along each axis for extents and radius r: cells a little
% over r wide (no narrower than 2^-60), made wider while there would be
% more than budget of them, or more than 2^24 along one axis; one cell along
% an extent that overflowed, where the inverse width is 0.
function [along, inverse] = grid_cells (extent, r, budget)
  finest = 2^60;             % the inverse of the narrowest cell
  most_along = min(budget, 2^24);
  shrink = 0.8;              % how much more than needed a too fine grid widens its cells
  inverse = min((1 - query_margin()) / r, finest);
  while true
    along = floor(extent * inverse) + 1;
    along(~isfinite(extent)) = 1;
    counted = along;
    counted(along > most_along) = budget + 1;
    total = prod(counted);
    if total <= budget
      break;
    end
    inverse = inverse * (shrink * (budget / total) ^ (1 / numel(extent)));
  end
  inverse = inverse * isfinite(extent);
end

% velquery's costs, in ns per unit of its work, by which it decides whether
% its grid pays: per target, candidate centre and coordinate tested; per
% candidate of a block; per term of a candidate expanded for a block; and,
% with the grid, per target and per centre.
function c = plan_cost_constants ()
  c = struct('test', 0.28, 'candidate', 31, 'term', 1.8, 'target', 22, 'centre', 30);
end

% The targets of a block of velquery's at most.
function n = block_targets ()
  n = 512;
end

% The costs velquery estimates, with its grid and without, and on which it
% decides whether the grid pays (grid_pays in velquery's source): over the
% blocks of each way, the tests, the candidates, and the terms of the
% candidates that some target of the block admits, about
% c (1 - exp(-n alpha / c)) of c candidates for a block of n targets each
% admitting alpha centres; with the grid, its own work per target and
% centre. The blocks' candidates come from the cells of a sample of the
% centres, and alpha from a sample of pairs, velquery's own samples; the
% blocks from the sample of targets (exact when it is all of them). Like
% velquery, it draws the sample of pairs only where the decision depends on
% alpha, and returns otherwise the costs at the alpha that decides it (no
% candidate expanded, or all), the grid's least against the plain pass's
% most or the other way round. Where the sample of centres is all of them,
% the blocks keep its counts (near).
function [costs, blocks] = plan_costs (centres, scene, e, pd, grid, blocks)
  [d, K] = size(centres);
  Ny = scene.Ny;
  sampled = sample_sizes();
  c = plan_cost_constants();
  sample = spread_sample(K, sampled.plan_centres);
  near = K / numel(sample) * blocks_near(centres(:, sample), grid, blocks);
  if numel(sample) == K
    blocks.near = near;
  end
  plain = [block_targets() * ones(1, floor(Ny / block_targets())), mod(Ny, block_targets())];
  plain = plain(plain > 0);
  own = c.target * Ny + c.centre * K;
  least = [own + c.test * d * (blocks.held * near') + c.candidate * sum(near), ...
           c.test * d * Ny * K + c.candidate * K * numel(plain)];
  most = least + c.term * pd * [sum(near), K * numel(plain)];
  costs = [least(1), most(2)];
  if costs(1) < costs(2)
    costs = [most(1), least(2)];
    if costs(1) >= costs(2)
      alpha = admitted_per_target(centres, scene, e);
      costs = [sum([own, block_cost(c, blocks.held, near, alpha, d, pd)]), ...
               sum(block_cost(c, plain, K, alpha, d, pd))];
    end
  end
end

% The centres a target admits at cut-off e, on average, as velquery
% estimates it: the share of its sample of pairs that it admits, times K.
function alpha = admitted_per_target (centres, scene, e)
  sampled = sample_sizes();
  K = size(centres, 2);
  affordable = scene.Ny * K / (sampled.probe_share * size(scene.probes, 2));
  pairs = pair_sample(scene, centres, max(1, min(sampled.centres, floor(affordable))));
  alpha = sum(~(pairs.squared > e)) * K / numel(pairs.squared);
end

% velquery's estimate of the cost of blocks of n targets, each tested
% against c candidate centres.
function t = block_cost (c, n, candidates, alpha, d, pd)
  expanded = candidates .* (1 - exp(-(n * alpha) ./ candidates));
  expanded(candidates == 0) = 0;
  t = c.test * d * n .* candidates + c.candidate * candidates + c.term * pd * expanded;
end

% velquery's blocks of targets for its grid: without it up to 512 targets
% at a time, each tested against every centre; with it, up to 512 at a time
% in the order of their cells within a row of cells (the cells along all
% but the first axis), each tested against the centres of its cells and of
% the cells next to them. Returns those candidates summed over the blocks,
% and the tests, targets times candidates.
function [candidates, tests] = query_blocks (centres, Ny, grid, blocks)
  K = size(centres, 2);
  if ~grid.indexed
    candidates = K * ceil(Ny / block_targets());
    tests = K * Ny;
    return;
  end
  candidates = 0;
  tests = 0;
  if isempty(grid.axes)
    return;   % no centre is near any target
  end
  if isfield(blocks, 'near')
    near = blocks.near;
  else
    near = blocks_near(centres, grid, blocks);
  end
  candidates = sum(near);
  tests = sum(blocks.held .* near);
end

% The blocks of velquery's grid, formed on a sample of the targets, each
% standing for Ny / (its size) of them: exact when the sample is all of
% them. Fields: held (the targets of each block), lo and hi (the cells
% along the first axis that its candidates span), plane (where its row
% starts in blocks_near's running counts) and shape (the cells along each
% of three axes).
function blocks = grid_blocks (targets, Ny, grid)
  most_axes = 3;
  shape = [grid.along; ones(most_axes - numel(grid.axes), 1)]';
  % The sampled targets' cells in order: by row, and along the row; a new
  % block where the row changes or a block's targets are full.
  stand = Ny / size(targets, 2);
  cells = sort(cumprod([1, shape(1:numel(grid.axes) - 1)]) * cells_on(targets, grid, numel(grid.axes)));
  row = floor(cells / shape(1));
  along_row = cells - row * shape(1);
  new_row = [true, diff(row) ~= 0];
  starts = find(new_row);
  position = (1:numel(cells)) - starts(cumsum(new_row));
  block = cumsum(new_row | [true, diff(floor(position * stand / block_targets())) ~= 0]);
  ends = [find(diff(block)), numel(cells)];
  begins = [1, ends(1:end - 1) + 1];
  blocks = struct('held', (ends - begins + 1) * stand, 'lo', max(along_row(begins) - 1, 0), ...
                  'hi', min(along_row(ends) + 1, shape(1) - 1), ...
                  'plane', (shape(1) + 1) * row(begins), 'shape', shape);
end

% The centres near each block: in its cells and the cells next to them.
function near = blocks_near (centres, grid, blocks)
  shape = blocks.shape;
  centre_cells = cells_on(centres, grid, numel(shape));
  % The centres in each cell and in the cells next to it along all but the
  % first axis, cumulated along the first.
  counts = convn(accumarray(centre_cells' + 1, 1, shape), ones(1, 3, 3), 'same');
  running = cumsum([zeros(1, shape(2), shape(3)); counts], 1);
  % (running is a column for points on a line: the blocks stay a row.)
  near = reshape(running(blocks.plane + blocks.hi + 2) - running(blocks.plane + blocks.lo + 1), 1, []);
end

% The cells of points along the grid's axes as velquery computes them, as
% rows, padded with rows of zeros to rows in all.
function cells = cells_on (points, grid, rows)
  position = (points(grid.axes, :) - grid.from) .* grid.inverse;
  at = floor(position);
  at(~(position >= 1)) = 0;
  cells = zeros(rows, size(points, 2));
  cells(1:numel(grid.axes), :) = min(at, grid.along - 1);
end

% Squared scaled distances, targets as rows and points as columns, as
% velquery forms them: each difference times inv, squared and added in
% coordinate order. A few targets at a time: Octave is fast on small
% matrices and slow on large ones.
function D = squared_distances (targets, points, inv)
  [d, n] = size(targets);
  m = size(points, 2);
  D = zeros(n, m);
  block = max(1, floor(cache_pairs() / max(m, 1)));
  for first = 1:block:n
    j = first:min(first + block - 1, n);
    u = (targets(1, j)' - points(1, :)) * inv;
    part = u .* u;
    for k = 2:d
      u = (targets(k, j)' - points(k, :)) * inv;
      part = part + u .* u;
    end
    D(j, :) = part;
  end
end

% Up to m of the indices 1..n, spread evenly and in no pattern of the data's
% order (the fractional parts of multiples of the golden ratio).
function idx = spread_sample (n, m)
  if m >= n
    idx = 1:n;
  else
    golden = 0.6180339887498949;   % (sqrt(5) - 1) / 2
    idx = sort(floor(mod((1:m) * golden, 1) * n) + 1);
    idx = idx([true, diff(idx) > 0]);
  end
end

% ---- the sums ----------------------------------------------------------------

function [v, plan] = evaluated (plan, x, w, y, sigma, tol, W, sizes)
  if W == 0
    v = zeros(1, sizes.Ny);
    return;
  end
  switch plan.method
    case 'ifgt'
      [xc, A_k] = model_by_clusters(x, w, sigma, plan);
      plan = confirmed(plan, xc, x, w, y, sigma, tol, W, sizes);
      if strcmp(plan.method, 'ifgt')
        v = velquery(y, xc, A_k, sigma, plan.e);
        return;
      end
    case 'cutoff'
      A_k = [w; zeros(sizes.d, sizes.Nx)];
      v = velquery(y, x, A_k, sigma, plan.e);
      return;
  end
  v = direct_sum(x, w, y, sigma);
end

% velmark's expansion of each cluster about its mean, one call (K = 1) per
% cluster of two or more sources, given in their order. A single source is
% its own centre, with its weight as the one coefficient of degree 0 and
% zeros above, as velmark would make it.
function [xc, A_k] = model_by_clusters (x, w, sigma, plan)
  clusters = plan.clusters;
  if ~issorted(clusters.labels)
    [~, order] = sort(clusters.labels);
    x = x(:, order);
    w = w(order);
  end
  last = cumsum(clusters.counts);
  first = last - clusters.counts + 1;
  xc = zeros(size(x, 1), clusters.K);
  A_k = zeros(term_count(plan.p, size(x, 1)), clusters.K);
  single = clusters.counts == 1;
  xc(:, single) = x(:, first(single));
  A_k(1, single) = w(first(single));
  for k = find(~single)'
    members = first(k):last(k);
    [xc(:, k), A_k(:, k)] = velmark(x(:, members), w(members), sigma, plan.e, 1, plan.p);
  end
end

% velmark's own centres are the means the choice bounded, to the last bit
% in Octave. A host that forms the sums in another order may differ by
% rounding, which the margin of the choice covers: the bound is then taken
% again with velmark's centres, and should it exceed tol, the sum is taken
% directly.
function plan = confirmed (plan, xc, x, w, y, sigma, tol, W, sizes)
  if isequal(xc, plan.clusters.means)
    return;   % the bound of the choice holds as it stands
  end
  scale = 1 / sigma;
  a = centre_distances(x, plan.clusters.labels, xc, scale);
  box = [min(y, [], 2), max(y, [], 2)];
  plan.rx = max(a);
  plan.bound = expansion_bound(distance_histogram(a, abs(w') / W), sqrt(plan.e), plan.p, ...
                               target_reach(xc, box, scale), sizes, plan.K);
  if ~(plan.bound <= tol)
    predicted = plan.predicted_time;
    plan = direct_plan(cost_constants(), sizes);
    plan.predicted_time = predicted;
  end
end

% The exact sum, a block of targets at a time: no block holds more than
% about cache_pairs() pairs (or one target), which keeps it in cache. Each
% difference is taken before it is scaled: scaled first, points far from
% the origin against sigma would lose the leading digits of their
% differences, and the rounding would no longer be that of the bound.
function v = direct_sum (x, w, y, sigma)
  scale = 1 / sigma;
  sources = x';
  Ny = size(y, 2);
  block = direct_block(size(x, 2));
  v = zeros(1, Ny);
  for first = 1:block:Ny
    j = first:min(first + block - 1, Ny);
    d2 = ((sources(:, 1) - y(1, j)) * scale) .^ 2;
    for k = 2:size(sources, 2)
      d2 = d2 + ((sources(:, k) - y(k, j)) * scale) .^ 2;
    end
    v(j) = w * exp(-d2);
  end
end

function block = direct_block (Nx)
  block = max(1, floor(cache_pairs() / Nx));
end

% The pairs of a block of squared distances that stays in cache.
function n = cache_pairs ()
  n = 8192;
end

% ---- the report ----------------------------------------------------------------

function info = report (plan, v, x, w, y, sigma, tol, W, sizes)
  info = struct('method', plan.method, 'K', plan.K, 'p', plan.p, 'e', plan.e, ...
                'rx', plan.rx, 'bound', plan.bound, 'met', plan.bound <= tol, ...
                'predicted_time', plan.predicted_time, 'time', plan.time, ...
                'sample_targets', 0, 'sample_error', 0, 'sample_error_w', 0);
  if strcmp(plan.method, 'direct') || sizes.Ny == 0
    return;
  end
  % A tenth of the predicted time, at the direct sum's cost per target,
  % and no more than a hundred targets.
  check_share = 0.1;
  most_checked = 100;
  per_target = direct_time(cost_constants(), struct('Nx', sizes.Nx, 'Ny', 1, 'd', sizes.d));
  sample = spread_sample(sizes.Ny, ...
                         min(most_checked, max(1, floor(check_share * plan.cost / per_target))));
  exact = direct_sum(x, w, y(:, sample), sigma);
  err = abs(v(sample) - exact);
  relative = err ./ abs(exact);
  relative(err == 0) = 0;
  info.sample_targets = numel(sample);
  info.sample_error = max(relative);
  info.sample_error_w = max(err) / W;
end
