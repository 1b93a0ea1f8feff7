function bench_velsum (which, fractions)
  %BENCH_VELSUM  velsum against the best hand-tuned velmark + velquery and the
  %direct sum, on seeded data, at sigma 0.05, 0.2 and 0.5 of the extent and
  %tol 1e-3 and 1e-6.
  %
  %   octave-cli --eval "addpath('build/mex'); addpath('bench'); bench_velsum"
  %   ... bench_velsum({'surface'})     only some of 'surface', 'cube', 'clusters'
  %   ... bench_velsum({'cube'}, 0.5)   and only some bandwidths
  %
  % Sources are the targets, weights uniform in [0.5, 1.5]. For each row:
  % velsum's choice, its time (one output, median of rounds) and its
  % largest error at the checked targets over sum(abs(w)), the measure tol
  % bounds, and relative to the exact value at each target; the fastest
  % setting of K, p and e on a grid whose error meets tol at the same
  % targets, timed whole (median of rounds), once by the first measure and
  % once by the second, and velsum's time over each; the direct sum's time.
  % The checked targets are all targets for the surface, an evenly spread
  % sample of the larger sets, as is the direct sum's time, scaled to all
  % targets (it is linear in them). The whole run takes about half an
  % hour, most of it the grid search on the 100 000 points.
  if nargin < 1
    which = {'surface', 'cube', 'clusters'};
  end
  if nargin < 2
    fractions = [0.05, 0.2, 0.5];
  end
  printf('%-8s %5s %6s  %-24s %8s %8s %8s  %-15s %8s %6s  %-15s %8s %6s %9s\n', ...
         'data', 'sigma', 'tol', 'velsum: way K p e', 'time s', 'err/W', 'err/v', ...
         'tuned/W: K p e', 'time s', 'ratio', 'tuned/v: K p e', 'time s', 'ratio', 'direct s');
  missed = 0;
  rows = 0;
  for name = which
    [x, w, checked] = velsum_data(name{1});
    extent = max(max(x, [], 2) - min(x, [], 2));
    for fraction = fractions
      sigma = fraction * extent;
      [exact, direct_time] = direct_at(x, w, x(:, checked), sigma);
      direct_time = direct_time * size(x, 2) / numel(checked);
      search = hand_tuned_search(x, w, sigma, checked, exact);
      for tol = [1e-3, 1e-6]
        ours = timed_velsum(x, w, sigma, tol, checked, exact);
        by_w = fastest_meeting(search, 'error', x, w, sigma, tol);
        by_v = fastest_meeting(search, 'relative', x, w, sigma, tol);
        missed = missed + (ours.error > tol || ours.time > 2 * by_v.time);
        rows = rows + 1;
        printf('%-8s %5.2f %6.0e  %-24s %8.4f %8.1e %8.1e  %-15s %8.4f %6.1f  %-15s %8.4f %6.1f %9.2f\n', ...
               name{1}, fraction, tol, ours.label, ours.time, ours.error, ours.relative, ...
               by_w.label, by_w.time, ours.time / by_w.time, by_v.label, by_v.time, ...
               ours.time / by_v.time, direct_time);
      end
    end
  end
  printf('\n%d rows: %d met tol within 2x the time of the setting tuned to the\n', rows, rows - missed);
  printf('relative error at each target (tuned/v), %d did not\n', missed);
end

% ---- the three ways ---------------------------------------------------------------

function [exact, seconds] = direct_at (x, w, y, sigma)
  started = tic;
  exact = zeros(1, size(y, 2));
  scaled = x / sigma;
  for j = 1:size(y, 2)
    d2 = (scaled(1, :) - y(1, j) / sigma) .^ 2;
    for k = 2:size(x, 1)
      d2 = d2 + (scaled(k, :) - y(k, j) / sigma) .^ 2;
    end
    exact(j) = w * exp(-d2)';
  end
  seconds = toc(started);
end

function r = timed_velsum (x, w, sigma, tol, checked, exact)
  [v, info] = velsum(x, w, x, sigma, tol);
  r.error = max(abs(v(checked) - exact)) / sum(abs(w));
  r.relative = max(abs(v(checked) - exact) ./ abs(exact));
  r.time = median_time(@() velsum(x, w, x, sigma, tol), rounds_for(info.time));
  if strcmp(info.method, 'direct')
    r.label = 'direct';
  else
    r.label = sprintf('%-6s %6d %2d %5.1f', info.method, info.K, info.p, info.e);
  end
end

% Every K, p on the grid, with the error at the checked targets for every e
% up to the first that meets the smaller tol, and the times: velmark's,
% and velquery's at the checked targets scaled to all targets.
function search = hand_tuned_search (x, w, sigma, checked, exact)
  Nx = size(x, 2);
  Ks = 2 .^ (3:14);
  Ks = Ks(Ks <= Nx / 2);
  ps = [2:8, 10:2:20, 24];
  es = [1 2 3 4 6 8 10 12 14 16 18 20 25 30 36 49 64];
  search = struct('K', {}, 'p', {}, 'e', {}, 'error', {}, 'relative', {}, 'estimate', {});
  y = x(:, checked);
  W = sum(abs(w));
  for K = Ks
    for p = ps
      started = tic;
      [xc, A_k] = velmark(x, w, sigma, 10, K, p);
      mark = toc(started);
      for e = es
        started = tic;
        v = velquery(y, xc, A_k, sigma, e);
        query = toc(started) * Nx / numel(checked);
        search(end + 1) = struct('K', K, 'p', p, 'e', e, ...
                                 'error', max(abs(v - exact)) / W, ...
                                 'relative', max(abs(v - exact) ./ abs(exact)), ...
                                 'estimate', mark + query);
        if search(end).relative <= 1e-6
          break;   % a larger cut-off only costs more
        end
      end
    end
  end
end

% The fastest setting whose error by the measure given meets tol: the five
% best estimates timed whole.
function best = fastest_meeting (search, measure, x, w, sigma, tol)
  meets = search([search.(measure)] <= tol);
  [~, order] = sort([meets.estimate]);
  best = struct('time', Inf, 'label', 'none');
  for s = meets(order(1:min(5, numel(order))))
    seconds = median_time(@() full_run(x, w, sigma, s), rounds_for(s.estimate));
    if seconds < best.time
      best.time = seconds;
      best.label = sprintf('%5d %2d %4.0f', s.K, s.p, s.e);
    end
  end
end

function v = full_run (x, w, sigma, s)
  [xc, A_k] = velmark(x, w, sigma, s.e, s.K, s.p);
  v = velquery(x, xc, A_k, sigma, s.e);
end

% Short runs are repeated, long ones not: the median of the rounds.
function rounds = rounds_for (seconds)
  rounds = max(1, min(7, floor(1 / max(seconds, 1e-4))));
end

function t = median_time (f, rounds)
  times = zeros(1, rounds);
  for r = 1:rounds
    started = tic;
    f();
    times(r) = toc(started);
  end
  t = median(times);
end
