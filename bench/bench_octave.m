function bench_octave (rounds)
  %BENCH_OCTAVE  Time tolmpost against the vectorised Octave code a user
  %would write without it, at N = M = 3000, D = 3, and note the memory.
  %
  %   octave-cli --eval "addpath('build/mex'); addpath('bench'); bench_octave"
  %
  % The vectorised code forms N x M matrices (squared distances, kernel
  % values, posteriors); tolmpost keeps M + D doubles of scratch. Its sums
  % are ordered differently (BLAS, pairwise sums), so it agrees with
  % tolmpost to rounding only; the largest relative difference is printed.
  if (nargin < 1)
    rounds = 5;
  end
  N = 3000; M = 3000; D = 3; sigma2 = 0.05; w = 0.1;
  rand ("seed", 3);
  X = rand (N, D);
  Y = rand (M, D);

  % Peak memory: the process's high-water mark of resident memory, after a
  % call of each (tolmpost first, so what the vectorised code adds shows).
  tolmpost (X, Y, sigma2, w);
  after_ours = peak_resident_mb ();
  posterior_vectorised (X, Y, sigma2, w);
  after_vectorised = peak_resident_mb ();

  ours = zeros (rounds, 1);
  vectorised = zeros (rounds, 1);
  for r = 1:rounds
    tic;
    [p_model, p_data, p_weighted, objective] = tolmpost (X, Y, sigma2, w);
    ours(r) = toc;
    tic;
    [v_model, v_data, v_weighted, v_objective] = posterior_vectorised (X, Y, sigma2, w);
    vectorised(r) = toc;
  end

  pairs = N * M;
  printf ("tolmpost against vectorised Octave, N = M = %d, D = %d, median of %d rounds\n",
          N, D, rounds);
  printf ("  tolmpost    %8.1f ms  %6.2f ns per pair  scratch M + D doubles (%.0f KB)\n",
          1e3 * median (ours), 1e9 * median (ours) / pairs, (M + D) * 8 / 1024);
  printf ("  vectorised  %8.1f ms  %6.2f ns per pair  N x M matrices of %.0f MB each; peak memory %.0f MB above tolmpost's\n",
          1e3 * median (vectorised), 1e9 * median (vectorised) / pairs,
          N * M * 8 / 2^20, after_vectorised - after_ours);
  printf ("  vectorised / tolmpost: %.2fx\n", median (vectorised) / median (ours));
  relative = @(a, b) max (abs (a(:) - b(:)) ./ max (abs (b(:)), realmin));
  printf ("  largest relative difference: p_model %.1e, p_data %.1e, p_weighted %.1e, objective %.1e\n",
          relative (v_model, p_model), relative (v_data, p_data),
          relative (v_weighted, p_weighted), relative (v_objective, objective));
end

function mb = peak_resident_mb ()
  status = fileread ("/proc/self/status");
  mb = sscanf (regexp (status, "VmHWM:\\s*(\\d+)", "tokens", "once"){1}, "%d") / 1024;
end

function [p_model, p_data, p_weighted, objective] = posterior_vectorised (X, Y, sigma2, w)
  [N, D] = size (X);
  M = rows (Y);
  d2 = zeros (N, M);
  for j = 1:D
    d2 += (X(:, j) - Y(:, j).') .^ 2;
  end
  P = exp (d2 / (-2 * sigma2));
  u = (M * w) * (2 * 3.14159265358979 * sigma2) ^ (D / 2) / (N * (1 - w));
  s = sum (P, 2) + u;
  posterior = P ./ s;
  p_model = sum (posterior, 1).';
  p_data = 1 - u ./ s;
  p_weighted = posterior.' * X;
  objective = -sum (log (s)) + N * D * log (sigma2) / 2;
end
