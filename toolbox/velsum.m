function [v, info] = velsum (x, w, y, sigma, tol)
%VELSUM  Gauss transform to a requested accuracy, its parameters chosen for you.
%   v = velsum(x, w, y, sigma)
%   v = velsum(x, w, y, sigma, tol)
%   [v, info] = velsum(...)
%
%   Computes the weighted Gauss sum at every target y(:,j),
%
%       v(j) = sum over i of w(i) * exp(-|y(:,j) - x(:,i)|^2 / sigma^2),
%
%   with max over j of |v(j) - exact(j)| <= tol * sum(abs(w)), whatever the
%   data: the guarantee is a proven error bound, not a sample. VELSUM takes
%   whichever of three ways its cost model predicts to be the fastest:
%
%     'ifgt'    VELMARK and VELQUERY, with K, p and e chosen so that the
%               bound below stays within tol;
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
%   source's centre because it follows VELMARK's clustering step by step.
%   The bound W (2^p/p!) rx^p ry^p + W exp(-ry^2) often quoted for this
%   expansion (W = sum(abs(w))) does not hold with a cut-off: a skipped
%   centre's sources may lie much nearer to the target than the centre.
%   To the bound VELSUM adds the rounding of double arithmetic, about
%   (Nx + K*pd + 1600*(d+1)) * eps * W; a tol below what even the direct
%   sum can promise, about Nx * eps, is met only as far as rounding allows
%   (info.bound then says how far).
%
%   Inputs
%     x      d x Nx  source points, one per column, finite
%     w      Nx      one weight per source (any shape), of any sign, finite;
%                    [] for all ones
%     y      d x Ny  target points, one per column, finite; Ny may be 0
%     sigma  scalar  bandwidth, positive
%     tol    scalar  largest error allowed, relative to sum(abs(w)),
%                    positive; default 1e-6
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
%     tol        tol is not positive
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
    tol = 1e-6;
  end
  [w, sizes] = checked_inputs(x, w, y, sigma, tol);
  W = sum(abs(w));

  plan = chosen_plan(x, w, y, sigma, tol, W, sizes, started);
  [v, plan] = evaluated(plan, x, w, y, sigma, tol, W, sizes);
  plan.time = toc(started);

  if nargout > 1
    info = report(plan, v, x, w, y, sigma, W, sizes);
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
  if ~(tol > 0)
    fail('tol', 'tol must be positive (it is %g)', tol);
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
function plan = chosen_plan (x, w, y, sigma, tol, W, sizes, started)
  c = cost_constants();
  plan = direct_plan(c, sizes);
  if sizes.Ny == 0 || W == 0 || sizes.Nx < 2
    % Nothing to sum, or one source: exact at no cost, or as cheap as can be.
    plan.bound = (sizes.Ny > 0 && W > 0) * direct_rounding(sizes);
  else
    [plan, chosen] = cheapest_expansion(plan, c, x, w, y, sigma, tol, W, sizes);
    if strcmp(plan.method, 'ifgt')
      plan = refined_expansion(plan, chosen, c, tol, sizes);
      plan.labels = chosen.labels;
      plan.means = chosen.means;
      plan.distances = chosen.distances;
    end
  end
  plan.predicted_time = toc(started) + plan.cost;
end

function plan = direct_plan (c, sizes)
  plan = struct('method', 'direct', 'K', [], 'p', [], 'e', [], 'rx', [], ...
                'bound', direct_rounding(sizes), 'cost', direct_time(c, sizes), ...
                'labels', [], 'means', [], 'distances', [], ...
                'predicted_time', 0, 'time', 0);
end

% Every source its own centre: xc = x, and A_k holds the weights in its
% first row and zeros below, so that velquery adds w_i exp(-|y - x_i|^2 /
% sigma^2) exactly for the sources within the cut-off. The only error is
% that of the skipped sources, each at most exp(-e) of its weight.
function plan = cutoff_plan (c, x, y, sigma, tol, sizes)
  plan = direct_plan(c, sizes);
  plan.cost = Inf;
  rounding = expansion_rounding(sizes, sizes.Nx, sizes.d + 1, 2, 0);
  budget = tol - rounding;
  if budget <= 0
    return;
  end
  ry = cutoff_radius(0, budget);
  scale = 1 / sigma;
  plan.method = 'cutoff';
  plan.K = sizes.Nx;
  plan.p = 2;
  plan.e = ry^2;
  plan.rx = 0;
  plan.bound = exp(-(ry * (1 - guard()))^2) + rounding;
  plan.cost = query_time(c, sizes, sizes.Nx, sizes.d + 1, 0) + sizes.Ny * c.cutoff_admit ...
              * admitted_sources(x * scale, y * scale, ry);
end

% The expansion with K = 1, 2, 4, ... clusters while the bound allows
% none, then 1.5 times more at each step, each with the least order that
% the bound allows, and the cut-off method once K = 1 has set the mark to
% beat. The clustering is followed step by step and each step costs time,
% so the search goes on only while the next step costs less than half of
% what more centres could still save (the best cost found less the least
% cost of an expansion with more centres), and stops once the cost has
% risen twice in a row, past its least. The step's cost is the model's,
% not a measured time, so that the same call always makes the same choice
% and returns the same bits.
function [best, chosen] = cheapest_expansion (best, c, x, w, y, sigma, tol, W, sizes)
  scale = 1 / sigma;
  targets = y(:, spread_sample(sizes.Ny, 32)) * scale;
  box = [min(y, [], 2), max(y, [], 2)] * scale;
  chosen = [];
  clusters = [];
  K = 1;
  costs = [Inf, Inf, Inf];
  while true
    if K == 1
      labels = ones(sizes.Nx, 1);
    else
      clusters = farthest_extended(clusters, x, K);
      K = clusters.K;   % fewer when the points have run out
      labels = farthest_labels(clusters);
    end
    means = cluster_means(x, labels, K);
    a = centre_distances(x, labels, means, scale);
    centres = means * scale;
    candidate = expansion_plan(c, sizes, tol, K, distance_histogram(a, abs(w') / W), ...
                               reach(centres, box), centres, targets);
    if candidate.cost < best.cost
      best = candidate;
      chosen = struct('labels', labels, 'means', means, 'distances', a, ...
                      'weights', abs(w') / W, 'centres', centres, ...
                      'targets', targets, 'reach', candidate.reach);
    end
    if K == 1 && least_cutoff_time(c, sizes) < best.cost
      best = cheaper(best, cutoff_plan(c, x, y, sigma, tol, sizes));
    end
    costs = [costs(2:3), candidate.cost];
    rising = costs(1) < costs(2) && costs(2) < costs(3);
    next = max(K + 1, ceil((1.5 + 0.5 * isinf(candidate.cost)) * K));
    if next > sizes.Nx || (~isempty(clusters) && clusters.exhausted) || rising ...
       || step_time(c, sizes, K, next) >= 0.5 * (best.cost - least_expansion_time(c, sizes, next))
      break;
    end
    K = next;
  end
end

function best = cheaper (best, candidate)
  if candidate.cost < best.cost
    best = candidate;
  end
end

% The least order p, with its cut-off, that the bound allows for K clusters
% whose sources fall into the bins, and the predicted cost: half of the
% budget for the sources of skipped centres, which sets the cut-off, and
% half for the truncation, which sets p (all of it when no centre can be
% skipped). refined_expansion shares the budget better.
function plan = expansion_plan (c, sizes, tol, K, bins, reach, centres, targets)
  plan = direct_plan(c, sizes);
  plan.cost = Inf;
  plan.reach = reach;
  [p, pd] = orders(sizes.d, K);
  budget = tol - expansion_rounding(sizes, K, pd, p, bins.edges(end));
  p = p(budget > 0);
  pd = pd(budget > 0);
  budget = budget(budget > 0);
  if isempty(p)
    return;
  end
  ry = skip_radius(bins, min(budget) / 2);
  share = 0.5;
  if ry >= reach
    % Beyond the reach by a margin that sqrt(e) keeps: nothing is skipped.
    ry = reach * (1 + guard());
    share = 1;
  end
  first = find(truncation_bound(bins, ry, p, reach) <= share * budget(:), 1);
  if isempty(first)
    return;
  end
  plan.method = 'ifgt';
  plan.K = K;
  plan.p = p(first);
  plan.e = ry^2;
  plan.rx = bins.edges(end);
  plan.cost = expansion_time(c, sizes, K, pd(first), admitted_centres(targets, centres, ry));
end

% The same K with each source's own distance to its centre: a histogram of
% the distances, by weight, bounds the sum over the sources tighter than rx
% alone, and may allow a lower order or a smaller cut-off. Worth its few
% milliseconds only for a plan that takes much longer.
function plan = refined_expansion (plan, chosen, c, tol, sizes)
  if plan.cost < 0.02
    return;
  end
  bins = distance_histogram(chosen.distances, chosen.weights);
  step = 0.05;
  % Radii from rx up to the cut-off found with rx alone, where the order
  % found then meets the bound here too, as no source is farther than rx.
  radii = [plan.rx + (0:step:sqrt(plan.e) - plan.rx)'; sqrt(plan.e)];
  admitted = admitted_distances(chosen.targets, chosen.centres, radii(1), step);
  best = struct('cost', Inf, 'p', plan.p, 'at', numel(radii), 'budget', 0);
  for p = 2:plan.p
    pd = term_count(p, sizes.d);
    budget = tol - expansion_rounding(sizes, plan.K, pd, p, plan.rx);
    at = find(source_bound(bins, radii, p, chosen.reach) <= budget, 1);
    if ~isempty(at)
      cost = expansion_time(c, sizes, plan.K, pd, ...
                            admitted_within(admitted, step, radii(1), radii(at)));
      if cost < best.cost
        best = struct('cost', cost, 'p', p, 'at', at, 'budget', budget);
      end
    end
  end
  if isinf(best.cost)
    return;
  end
  ry = radii(best.at);
  if best.at > 1
    ry = least_radius(bins, best.p, best.budget, chosen.reach, radii(best.at - 1), ry);
  end
  plan.p = best.p;
  plan.e = ry^2;
  plan.cost = best.cost;
end

% The smallest radius between an infeasible lo and a feasible hi, by
% bisection, keeping hi feasible.
function hi = least_radius (bins, p, budget, reach, lo, hi)
  for i = 1:30
    mid = (lo + hi) / 2;
    if source_bound(bins, mid, p, reach) <= budget
      hi = mid;
    else
      lo = mid;
    end
  end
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

% The truncation part alone, for a cut-off radius ry and orders p (a
% column).
function b = truncation_bound (bins, ry, p, reach)
  a = bins.edges * (1 + guard());
  b = exp(log_truncation(a, min(ry, reach) * (1 + guard()), p(:))) * bins.weights';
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
  a = bins.edges * (1 + guard());
  hi = cutoff_radius(bins.edges(end), budget);
  radii = hi - (hi - a(1)) * (63:-1:0)' / 64;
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

% The farthest any target lies from any centre: the farthest corner of the
% targets' bounding box from each centre, all scaled by 1/sigma.
function r = reach (centres, box)
  far = max(abs(centres - box(:, 1)), abs(centres - box(:, 2)));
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
% the products forming each term, and the exponential of a squared distance
% of at most e = 1600 (ry <= 40, beyond any cut-off chosen here).
function r = expansion_rounding (sizes, K, pd, p, rx)
  r = eps * (sizes.Nx + K .* pd + 3 * p + (sizes.d + 1) * (1600 + rx .^ 2) + 20);
end

% Worst-case rounding of the direct sum relative to sum(abs(w)).
function r = direct_rounding (sizes)
  r = eps * (sizes.Nx + sizes.d + 5);
end

% ---- the cost model ----------------------------------------------------------

% Seconds per unit of work, measured on our two-core x86-64 machine (AVX2
% path, Octave 7.3) by timing the modules over K = 100 to 6400, p = 2 to 20,
% e = 4 to 36, Nx = 2e4 and 1e5, d = 2 and 3, and fitting; doc/velsum.md
% tells how. Only their ratios matter for the choice: a faster machine
% keeps it, modules made faster in one part call for measuring again.
function c = cost_constants ()
  c.call = 30e-6;             % a module call, and velsum's own steps around it
  c.mark_cluster = 0.32e-9;   % velmark: per point, centre and coordinate
  c.mark_term = 0.4e-9;       % velmark: per point and term
  c.mark_term_mb = 0.08e-9;   % velmark: more per point and term for each MB of
                              % A_k (up to 40), when it no longer fits in cache
  c.query_test = 0.28e-9;     % velquery: per target, centre and coordinate
  c.query_admit = 9.1e-9;     % velquery: per admitted centre
  c.query_term = 0.095e-9;    % velquery: per admitted centre and term
  c.query_stream = 1.36e-9;   % velquery: per coefficient read for a block of
                              % targets (velquery takes 512 at a time)
  c.cutoff_admit = 20e-9;     % velquery with a centre per source: per
                              % admitted source (measured on 5000 points)
  c.direct_pair = 6e-9;       % direct sum: per source and target
  c.direct_coord = 1.2e-9;    % direct sum: more per coordinate
  c.direct_block = 15e-6;     % direct sum: per block of targets
  c.step = 0.5e-3;            % velsum, per step of the clustering followed:
  c.step_point = 100e-9;      % per source and coordinate (means, distances),
  c.step_centre = 40e-6;      % per new centre, and per new centre and
  c.step_centre_point = 1.3e-9; % source (the points within its reach),
  c.step_first_point = 1e-6;  % and per source in the first step (the grid)
end

function t = direct_time (c, sizes)
  blocks = ceil(sizes.Ny / direct_block(sizes.Nx));
  t = sizes.Nx * sizes.Ny * (c.direct_pair + c.direct_coord * sizes.d) + blocks * c.direct_block;
end

function t = expansion_time (c, sizes, K, pd, admitted)
  t = mark_time(c, sizes, K, pd) + query_time(c, sizes, K, pd, admitted);
end

function t = mark_time (c, sizes, K, pd)
  megabytes = K * pd * 8 / 2^20;
  t = c.call + c.mark_cluster * K * sizes.Nx * sizes.d ...
      + sizes.Nx * pd * (c.mark_term + c.mark_term_mb * min(megabytes, 40));
end

function t = query_time (c, sizes, K, pd, admitted)
  block = min(sizes.Ny, 512);
  read = K * (1 - exp(-block * admitted / K));
  t = c.call + sizes.Ny * (c.query_test * K * sizes.d ...
      + admitted * (c.query_admit + c.query_term * pd) + c.query_stream * read * pd / block);
end

% What any expansion with K centres costs at least: the clustering and the
% cut-off tests.
function t = least_expansion_time (c, sizes, K)
  t = 2 * c.call + K * sizes.d * (c.mark_cluster * sizes.Nx + c.query_test * sizes.Ny);
end

% What the cut-off method costs at least: the cut-off tests.
function t = least_cutoff_time (c, sizes)
  t = c.call + c.query_test * sizes.Nx * sizes.Ny * sizes.d;
end

% velsum's own time to follow the clustering from K to next centres and
% bound the result; the first step also sorts the sources into the grid.
function t = step_time (c, sizes, K, next)
  t = c.step + c.step_point * sizes.Nx * sizes.d ...
      + (c.step_centre + c.step_centre_point * sizes.Nx) * (next - K) ...
      + (K == 1) * c.step_first_point * sizes.Nx;
end

% The orders worth trying for K centres, p = 2 upwards while A_k stays
% within 2^24 doubles (128 MB), and their term counts.
function [p, pd] = orders (d, K)
  p = 2:100;
  pd = term_count(p, d);
  keep = K * pd <= 2^24;
  p = p(keep);
  pd = pd(keep);
end

% pd = nchoosek(p + d - 1, d), the number of monomials of degree below p.
function pd = term_count (p, d)
  pd = round(exp(gammaln(p + d) - gammaln(p) - gammaln(d + 1)));
end

% Centres admitted per target, on average over the sample of targets: those
% within ry (all scaled by 1/sigma).
function n = admitted_centres (targets, centres, ry)
  n = sum(sum(squared_distances(targets, centres) <= ry^2)) / size(targets, 2);
end

% Centres admitted per target within each radius r0 + k * step, k = 0, 1,
% ..., counted once over the sample of targets and read off by
% admitted_within for any radius, rounded up to the grid.
function counts = admitted_distances (targets, centres, r0, step)
  r = sqrt(squared_distances(targets, centres));
  bin = max(ceil((r(:) - r0) / step), 0) + 1;
  counts = cumsum(accumarray(bin, 1)) / size(targets, 2);
end

function n = admitted_within (counts, step, r0, ry)
  bin = min(max(ceil((ry - r0) / step), 0) + 1, numel(counts));
  n = counts(bin);
end

% Sources within ry of a target, on average, estimated from samples of both.
function n = admitted_sources (sources, targets, ry)
  Nx = size(sources, 2);
  sample = sources(:, spread_sample(Nx, 2048));
  targets = targets(:, spread_sample(size(targets, 2), 32));
  n = admitted_centres(targets, sample, ry) * Nx / size(sample, 2);
end

% Squared distances, targets as rows and points as columns, a few targets at
% a time: Octave is fast on small matrices and slow on large ones.
function D = squared_distances (targets, points)
  [d, n] = size(targets);
  m = size(points, 2);
  D = zeros(n, m);
  block = max(1, floor(8192 / max(m, 1)));
  for first = 1:block:n
    j = first:min(first + block - 1, n);
    part = (targets(1, j)' - points(1, :)) .^ 2;
    for k = 2:d
      part = part + (targets(k, j)' - points(k, :)) .^ 2;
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
    idx = unique(floor(mod((1:m) * 0.6180339887498949, 1) * n) + 1);
  end
end

% ---- the clustering, as velmark makes it -------------------------------------

% velmark's clusters: centre 1 is the point with index 2 (one-based), every
% further centre the point farthest from all centres so far (the lowest index
% among equals), and each point belongs to the first centre nearest to it,
% nearer meaning a strictly smaller squared distance summed coordinate by
% coordinate, the arithmetic of velmark, so that every tie goes the same way.
% Only the points nearer to a new centre than the farthest point is to its
% own can move: the points are sorted into strips along the widest
% coordinate and, within a strip, along the second widest, where those few
% points lie in a few runs of the sorted order. And the next centres are
% taken several at a time, from a pool of the farthest points
% (farthest_batch).
function state = farthest_extended (state, x, K)
  if isempty(state)
    state = farthest_start(x);
  end
  while state.K < K && ~state.exhausted
    state = farthest_batch(state, K - state.K);
  end
end

function labels = farthest_labels (state)
  labels = zeros(state.Nx, 1);
  labels(state.order) = state.labels(1:state.Nx);
end

function s = farthest_start (x)
  [d, Nx] = size(x);
  spread = max(x, [], 2) - min(x, [], 2);
  [~, widest] = sort(spread, 'descend');
  s.first_axis = widest(1);
  s.second_axis = widest(min(2, d));
  s.strips = max(1, round(sqrt(Nx / 16)));
  s.buckets = max(1, ceil(Nx / s.strips));
  s.low = [min(x(s.first_axis, :)), min(x(s.second_axis, :))];
  s.width = max([spread(s.first_axis) / s.strips, spread(s.second_axis) / s.buckets], realmin);
  strip = grid_index(s, 1, x(s.first_axis, :)', s.strips);
  bucket = grid_index(s, 2, x(s.second_axis, :)', s.buckets);
  % By strip, then by the second coordinate within it (sort is stable).
  [~, by_second] = sort(x(s.second_axis, :)');
  [~, by_strip] = sort(strip(by_second));
  s.order = by_second(by_strip);
  bin = (strip(s.order) - 1) * s.buckets + bucket(s.order);
  s.run_start = [1; 1 + cumsum(accumarray(bin, 1, [s.strips * s.buckets, 1]))];
  s.points = x(:, s.order)';
  s.Nx = Nx;
  s.block = 64;
  blocks = ceil(Nx / s.block);
  % Centre 1, the point with index 2: the squared distance of every point
  % to it, and all points in cluster 1.
  centre = s.points(s.order == 2, :);
  dist = zeros(Nx, 1);
  for k = 1:d
    t = s.points(:, k) - centre(k);
    dist = dist + t .* t;
  end
  s.dist = [dist; -inf(blocks * s.block - Nx, 1)];
  s.labels = ones(Nx, 1);
  s.block_max = max(reshape(s.dist, s.block, blocks), [], 1)';
  s.K = 1;
  s.exhausted = false;
end

% Strip or bucket of coordinate values c along axis k of the grid, clipped
% to 1..count, so that it rises with c.
function index = grid_index (s, k, c, count)
  index = min(max(floor((c - s.low(k)) / s.width(k)), 0), count - 1) + 1;
end

% Squared distances of points(rows) to centre rows, pair by pair, summed
% coordinate by coordinate from 0.0 as velmark does.
function dd = squared_to (points, rows, centres, which)
  dd = zeros(numel(rows), 1);
  for k = 1:size(points, 2)
    t = points(rows, k) - centres(which, k);
    dd = dd + t .* t;
  end
end

% Up to room new centres at once. The farthest points form a pool, whose
% distances are kept exact as the new centres come; the farthest point of
% the pool (the lowest index among equals) is the next centre for as long
% as it lies farther than any point outside the pool. Then the new centres
% take over the points, as they would have one by one.
function s = farthest_batch (s, room)
  [pool, beyond] = farthest_pool(s);
  far = s.dist(pool);
  farthest = max(far);
  if farthest <= 0
    % Every point is a centre or coincides with one: velmark would make an
    % empty cluster, so the clustering ends here.
    s.exhausted = true;
    return;
  end
  coordinates = s.points(pool, :);
  centres = zeros(room, 1);
  count = 0;
  while count < room
    [largest, next] = max(far);
    if largest <= max(beyond, 0)
      break;
    end
    count = count + 1;
    centres(count) = pool(next);
    t = coordinates(:, 1) - coordinates(next, 1);
    dd = t .* t;
    for k = 2:size(coordinates, 2)
      t = coordinates(:, k) - coordinates(next, k);
      dd = dd + t .* t;
    end
    far = min(far, dd);
  end
  s = taken_over(s, centres(1:count), farthest);
end

% The points that may become centres next, in the order of their index:
% those of the 32 blocks with the largest maxima (and of any block tied
% with the 32nd) that lie farther than every point of the other blocks,
% the largest distance among which is beyond.
function [pool, beyond] = farthest_pool (s)
  ranked = sort(s.block_max, 'descend');
  taken = s.block_max >= ranked(min(32, numel(ranked)));
  beyond = max([s.block_max(~taken); -Inf]);
  pool = (find(taken)' - 1) * s.block + (1:s.block)';
  pool = pool(s.dist(pool) > beyond);
  [~, by_index] = sort(s.order(pool));
  pool = pool(by_index);
end

% The new centres take over every point nearer to them than to its centre,
% one after the other as velmark does: a point nearer to a later centre of
% the batch moves on to it.
function s = taken_over (s, centres, farthest)
  z = s.points(centres, :);
  [rows, counts] = reachable(s, z, sqrt(farthest) * (1 + 1e-9));
  dd = squared_to(s.points, rows, z, repeated((1:numel(centres))', counts));
  last = cumsum(counts);
  changed = false(size(s.block_max));
  for l = 1:numel(centres)
    segment = last(l) - counts(l) + 1:last(l);
    r = rows(segment);
    d = dd(segment);
    nearer = d < s.dist(r);
    r = r(nearer);
    s.dist(r) = d(nearer);
    s.labels(r) = s.K + l;
    changed(ceil(r / s.block)) = true;
  end
  blocks = find(changed)';
  s.block_max(blocks) = max(s.dist((blocks - 1) * s.block + (1:s.block)'), [], 1)';
  s.K = s.K + numel(centres);
end

% The sorted positions within reach of each centre along both grid axes,
% centre after centre, and how many there are for each: for every centre,
% one run of positions per strip it reaches.
function [rows, counts] = reachable (s, z, reach)
  first = grid_index(s, 1, z(:, s.first_axis) - reach, s.strips);
  strips = grid_index(s, 1, z(:, s.first_axis) + reach, s.strips) - first + 1;
  low = grid_index(s, 2, z(:, s.second_axis) - reach, s.buckets);
  high = grid_index(s, 2, z(:, s.second_axis) + reach, s.buckets);
  centre = repeated((1:size(z, 1))', strips);
  strip = first(centre) + (1:numel(centre))' - repeated(cumsum(strips) - strips, strips) - 1;
  from = s.run_start((strip - 1) * s.buckets + low(centre));
  to = s.run_start((strip - 1) * s.buckets + high(centre) + 1) - 1;
  len = max(to - from + 1, 0);
  counts = accumarray(centre, len, [size(z, 1), 1]);
  rows = (1:sum(len))' + repeated(from - (cumsum(len) - len) - 1, len);
end

% Each value(i) count(i) times, in order, as a column.
function r = repeated (value, count)
  keep = count > 0;
  value = value(keep);
  count = count(keep);
  starts = zeros(sum(count), 1);
  starts(cumsum(count) - count + 1) = 1;
  r = value(cumsum(starts));
  r = r(:);
end

% The means as velmark computes them: sums in point order, times the
% reciprocal of the count.
function means = cluster_means (x, labels, K)
  reciprocal = 1 ./ accumarray(labels, 1, [K 1]);
  means = zeros(size(x, 1), K);
  for k = 1:size(x, 1)
    means(k, :) = (accumarray(labels, x(k, :)', [K 1]) .* reciprocal)';
  end
end

% Each point's distance to its centre over sigma, as velmark scales it.
function a = centre_distances (x, labels, centres, scale)
  a2 = zeros(size(x, 2), 1);
  for k = 1:size(x, 1)
    centre = centres(k, :)';
    t = (x(k, :)' - centre(labels)) * scale;
    a2 = a2 + t .* t;
  end
  a = sqrt(a2);
end

% ---- the sums ----------------------------------------------------------------

function [v, plan] = evaluated (plan, x, w, y, sigma, tol, W, sizes)
  if W == 0
    v = zeros(1, sizes.Ny);
    return;
  end
  switch plan.method
    case 'ifgt'
      [xc, A_k] = velmark(x, w, sigma, plan.e, plan.K, plan.p);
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

% The bound once more with velmark's own centres. They are the means of the
% clusters followed here, to the last bit in Octave; a host that forms the
% sums in another order may differ by rounding, so a tiny difference is
% allowed, and every distance then grows by as much as a point could be from
% its mean and still hide below it. Anything more would mean other clusters:
% the sum is then taken directly.
function plan = confirmed (plan, xc, x, w, y, sigma, tol, W, sizes)
  allowed = 64 * eps * sizes.Nx * max(abs(x(:)));
  differ = max(abs(plan.means(:) - xc(:)));
  if ~(differ <= allowed)   % NaN too: an empty cluster
    plan = direct_plan(cost_constants(), sizes);
    return;
  end
  scale = 1 / sigma;
  a = plan.distances;
  if differ > 0
    a = centre_distances(x, plan.labels, xc, scale) + allowed * (sizes.Nx + 1) * scale;
  end
  box = [min(y, [], 2), max(y, [], 2)] * scale;
  plan.rx = max(a);
  plan.bound = source_bound(distance_histogram(a, abs(w') / W), sqrt(plan.e), plan.p, ...
                            reach(xc * scale, box)) ...
               + expansion_rounding(sizes, plan.K, term_count(plan.p, sizes.d), plan.p, plan.rx);
  if plan.bound > tol
    plan = direct_plan(cost_constants(), sizes);
  end
end

% The exact sum, a block of targets at a time: no block holds more than
% about 8192 pairs (or one target), which keeps it in cache.
function v = direct_sum (x, w, y, sigma)
  scale = 1 / sigma;
  sources = x' * scale;
  targets = y * scale;
  Ny = size(y, 2);
  block = direct_block(size(x, 2));
  v = zeros(1, Ny);
  for first = 1:block:Ny
    j = first:min(first + block - 1, Ny);
    d2 = (sources(:, 1) - targets(1, j)) .^ 2;
    for k = 2:size(sources, 2)
      d2 = d2 + (sources(:, k) - targets(k, j)) .^ 2;
    end
    v(j) = w * exp(-d2);
  end
end

function block = direct_block (Nx)
  block = max(1, floor(8192 / Nx));
end

% ---- the report ----------------------------------------------------------------

function info = report (plan, v, x, w, y, sigma, W, sizes)
  info = struct('method', plan.method, 'K', plan.K, 'p', plan.p, 'e', plan.e, ...
                'rx', plan.rx, 'bound', plan.bound, ...
                'predicted_time', plan.predicted_time, 'time', plan.time, ...
                'sample_targets', 0, 'sample_error', 0, 'sample_error_w', 0);
  if strcmp(plan.method, 'direct') || sizes.Ny == 0
    return;
  end
  % A tenth of the predicted time, at the direct sum's cost per target.
  per_target = direct_time(cost_constants(), struct('Nx', sizes.Nx, 'Ny', 1, 'd', sizes.d));
  sample = spread_sample(sizes.Ny, min(100, max(1, floor(0.1 * plan.cost / per_target))));
  exact = direct_sum(x, w, y(:, sample), sigma);
  err = abs(v(sample) - exact);
  relative = err ./ abs(exact);
  relative(err == 0) = 0;
  info.sample_targets = numel(sample);
  info.sample_error = max(relative);
  info.sample_error_w = max(err) / W;
end
