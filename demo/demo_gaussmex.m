## demo_gaussmex
## demo_gaussmex (outdir)
##
## What the gaussmex modules are for, in some seconds (about 10 s on our
## two-core machine):
##
##  1. Registration. A closed 2-D curve of 400 points is rotated, scaled,
##     moved, blurred by noise and mixed with 15 % outliers; an EM loop whose
##     expectation step is tolmpost recovers the transform, and tolmpair
##     pairs every model point with a data point. The same loop with tolmtrim
##     follows, and the two are compared.
##  2. Gauss transform. 20 000 weighted sources in 3-D: velmark builds the
##     model, velquery evaluates it at 20 000 targets; a direct sum at 2 000
##     of them gives the error, for several orders p.
##  3. Gauss transform to a requested accuracy. velsum on 5 000 sources in
##     3-D at several bandwidths: the way and parameters it chose, its time
##     and its error against the direct sum, next to velmark and velquery
##     with their defaults.
##  4. Pictures (PNG, through gnuplot) of the shape before and after
##     registration, of the convergence and of the error against p, written
##     to outdir (default: gaussmex-demo in the temporary folder).
##
## The demo checks its own results against fixed bounds and raises an error
## naming every bound that failed, so "octave-cli --eval demo_gaussmex" exits
## non-zero then. The output of a run on our machines is in demo/README.md
## of the source tree: the numbers should agree to the digits shown, the
## times will not.

function demo_gaussmex (outdir)
  if (nargin < 1)
    outdir = fullfile (tempdir (), "gaussmex-demo");
  endif
  outdir = make_absolute_filename (outdir);

  printf ("gaussmex demo\n=============\n");
  checks = {};
  [registration, checks] = registration_part (checks);
  [transform, checks] = transform_part (checks);
  checks = accuracy_part (checks);
  pictures (outdir, registration, transform);

  failed = checks(! [checks{:, 2}], 1);
  printf ("\n%d of %d checks passed\n", rows (checks) - numel (failed),
          rows (checks));
  if (! isempty (failed))
    error ("demo_gaussmex: checks failed: %s", strjoin (failed', "; "));
  endif
endfunction

## ---- 1. registration --------------------------------------------------------

function [reg, checks] = registration_part (checks)
  printf ("\n1. Registration of a 2-D shape\n\n");
  [X, Y, is_outlier, truth] = registration_scene ();
  w = 0.15;
  printf ("outlier weight w = %.2f\n\n", w);

  printf ("EM with tolmpost as the expectation step\n");
  [T, history] = demo_register (X, Y, w, @tolmpost);
  printf ("  iter      sigma2        objective\n");
  printf ("  %4d  %12.6e  %15.8e\n", [1:rows(history); history']);
  printf ("converged after %d iterations; expectation steps took %.3f s\n\n",
          T.iterations, T.estep_seconds);
  rms = rms_error (moved (Y, T), moved (Y, truth));
  print_transform ("true", truth);
  print_transform ("recovered", T);
  printf ("RMS distance of the moved model from its true place: %.3e\n", rms);

  checks = check (checks, "rotation error (deg)",
                  abs (angle_of (T.R) - angle_of (truth.R)), 0.5);
  checks = check (checks, "relative scale error", abs (T.s / truth.s - 1),
                  0.005);
  checks = check (checks, "translation error", norm (T.t - truth.t), 0.02);
  checks = check (checks, "RMS registration error", rms, 0.01);
  ## EM never increases the negative log-likelihood.
  rise = max ([0; diff(history(:, 2)) ./ abs(history(2:end, 2))]);
  checks = check (checks, "largest relative rise of the objective", rise,
                  1e-12);

  TY = moved (Y, T);
  checks = correspondences (checks, X, TY, T.sigma2, w, is_outlier, truth);

  ## The same with kernel values below the cut-off dropped.
  epsilon = 1e-10;
  printf ("\nEM with tolmtrim (cut-off %g) as the expectation step\n", epsilon);
  [T_trim, history_trim] = demo_register (X, Y, w,
    @(X, TY, sigma2, w) tolmtrim (X, TY, sigma2, w, epsilon));
  rms_trim = rms_error (moved (Y, T_trim), moved (Y, truth));
  printf ("converged after %d iterations; expectation steps took %.3f s\n",
          T_trim.iterations, T_trim.estep_seconds);
  print_transform ("recovered", T_trim);
  printf ("RMS distance of the moved model from its true place: %.3e\n",
          rms_trim);
  difference = max (abs ([T_trim.s - T.s; T_trim.R(:) - T.R(:);
                          T_trim.t - T.t]));
  printf ("\ntolmpost against tolmtrim: the transforms differ by at most %.1e,\n",
          difference);
  printf ("the final sigma2 by %.1e; the expectation steps took %.3f s and %.3f s\n",
          abs (T_trim.sigma2 - T.sigma2), T.estep_seconds, T_trim.estep_seconds);
  printf ("(tolmtrim %.1f times as fast: once sigma2 is small, most pairs fall\n",
          T.estep_seconds / T_trim.estep_seconds);
  printf ("below the cut-off and cost no exponential)\n");
  checks = check (checks, "RMS registration error with tolmtrim", rms_trim,
                  0.01);
  checks = check (checks, "tolmtrim against tolmpost, transform", difference,
                  1e-6);

  reg = struct ("X", X, "Y", Y, "TY", TY, "is_outlier", is_outlier,
                "history", history, "history_trim", history_trim);
endfunction

## The model: 400 points evenly along a closed curve. The data: the curve
## moved by the true transform, sampled at 400 other, random places, with
## noise, and 70 outliers uniform over a box around it, in random order.
function [X, Y, is_outlier, truth] = registration_scene ()
  rand ("state", 1);
  randn ("state", 1);
  M = 400;
  n_curve = 400;
  n_outliers = 70;
  truth = struct ("s", 1.3, "R", rotation (35), "t", [0.8; -0.5],
                  "noise", 0.02);

  Y = closed_curve (2 * pi * (0:M-1)' / M);
  X_curve = moved (closed_curve (2 * pi * rand (n_curve, 1)), truth) ...
            + truth.noise * randn (n_curve, 2);
  low = min (X_curve) - 0.3;
  high = max (X_curve) + 0.3;
  X_outliers = low + (high - low) .* rand (n_outliers, 2);
  order = randperm (n_curve + n_outliers);
  X = [X_curve; X_outliers](order, :);
  is_outlier = [false(n_curve, 1); true(n_outliers, 1)](order);

  printf ("model: %d points on a closed curve\n", M);
  printf ("data:  %d points of the moved curve (noise sd %.2f) and %d outliers (%.1f %%)\n",
          n_curve, truth.noise, n_outliers, 100 * n_outliers / rows (X));
  printf ("moved by rotation %.1f deg, scale %.2f, translation (%.2f, %.2f)\n",
          angle_of (truth.R), truth.s, truth.t);
endfunction

## The best data point for every model point. An outlier that happens to lie
## on the curve is as good a match as any curve point, so a match is judged
## by its distance from the true moved curve.
function checks = correspondences (checks, X, TY, sigma2, w, is_outlier, truth)
  match = tolmpair (X, TY, sigma2, w);
  dense = moved (closed_curve (2 * pi * (0:3999)' / 4000), truth);
  off_curve = sqrt (min ((X(match, 1) - dense(:, 1)') .^ 2
                         + (X(match, 2) - dense(:, 2)') .^ 2, [], 2));
  near = off_curve <= 3 * truth.noise;
  printf ("\ntolmpair: of %d model points, %d matched to points of the curve, %d to outliers\n",
          rows (TY), sum (! is_outlier(match)), sum (is_outlier(match)));
  printf ("          %d distinct data points matched; %d matches lie within 3 noise\n",
          numel (unique (match)), sum (near));
  printf ("          deviations (%.2f) of the true curve, the farthest at %.3f\n",
          3 * truth.noise, max (off_curve));
  checks = check (checks, "share of matches off the curve", mean (! near),
                  0.05);
endfunction

## Points (rows) under the similarity transform T (fields s, R, t).
function P = moved (P, T)
  P = T.s * P * T.R' + T.t';
endfunction

## A smooth closed curve without symmetry, so the rotation is unambiguous.
function P = closed_curve (t)
  r = 1 + 0.25 * cos (3 * t) + 0.1 * sin (5 * t);
  P = [r .* cos(t), 0.8 * r .* sin(t)];
endfunction

function R = rotation (degrees)
  c = cosd (degrees);
  s = sind (degrees);
  R = [c, -s; s, c];
endfunction

function degrees = angle_of (R)
  degrees = atan2 (R(2, 1), R(1, 1)) * 180 / pi;
endfunction

function r = rms_error (A, B)
  r = sqrt (mean (sum ((A - B) .^ 2, 2)));
endfunction

function print_transform (label, T)
  printf ("%-10s rotation %8.4f deg   scale %.5f   translation (%8.5f, %8.5f)\n",
          label, angle_of (T.R), T.s, T.t);
endfunction

## ---- 2. Gauss transform -----------------------------------------------------

function [gt, checks] = transform_part (checks)
  printf ("\n2. Gauss transform of 20 000 sources in 3-D\n\n");
  rand ("state", 2);
  d = 3;
  Nx = 20000;
  Ny = 20000;
  x = rand (d, Nx);
  w = rand (1, Nx);
  y = rand (d, Ny);
  sigma = 0.5;
  e = 10;
  K = floor (sqrt (Nx));
  sample = randperm (Ny, 2000);

  printf ("sources and targets uniform in the unit cube, weights uniform in [0, 1]\n");
  printf ("sigma %.2f, cut-off e %g, K = %d centres\n", sigma, e, K);
  started = tic ();
  exact = demo_direct_transform (x, w, y(:, sample), sigma);
  direct_seconds = toc (started);
  printf ("direct sum at %d sampled targets: %.2f s (for all %d: about %.0f s)\n\n",
          numel (sample), direct_seconds, Ny, direct_seconds * Ny / numel (sample));

  orders = [2, 4, 6, 8, 10];
  errors = zeros (size (orders));
  printf ("   p   terms   velmark   velquery   largest relative error\n");
  for i = 1:numel (orders)
    started = tic ();
    [xc, A_k] = velmark (x, w, sigma, e, K, orders(i));
    mark_seconds = toc (started);
    started = tic ();
    v = velquery (y, xc, A_k, sigma, e);
    query_seconds = toc (started);
    errors(i) = max (abs (v(sample) - exact) ./ abs (exact));
    printf ("  %2d   %5d   %5.3f s   %6.3f s   %.2e\n", orders(i), rows (A_k),
            mark_seconds, query_seconds, errors(i));
  endfor

  checks = check (checks, "largest relative error at p = 8",
                  errors(orders == 8), 1e-5);
  checks = check (checks, "largest error growth as p rises",
                  max (errors(2:end) ./ errors(1:end-1)), 1);
  gt = struct ("orders", orders, "errors", errors);
endfunction

## ---- 3. Gauss transform to a requested accuracy -------------------------------

function checks = accuracy_part (checks)
  printf ("\n3. Gauss transform to a requested accuracy: velsum\n\n");
  rand ("state", 3);
  n = 5000;
  x = rand (3, n);
  w = rand (1, n);
  tol = 1e-6;
  printf ("%d sources in the unit cube, weights uniform in [0, 1], the sources as\n", n);
  printf ("targets; tol %g: the error, over sum(w), may be at most that\n\n", tol);
  printf ("  sigma  way       K   p      e     rx     bound   velsum   direct   error/sum(w)  defaults\n");
  worst = 0;
  for sigma = [0.02, 0.05, 0.1, 0.2, 0.5]
    started = tic ();
    exact = demo_direct_transform (x, w, x, sigma);
    direct_seconds = toc (started);
    started = tic ();
    [v, info] = velsum (x, w, x, sigma, tol);
    seconds = toc (started);
    err = max (abs (v - exact)) / sum (w);
    [xc, A_k] = velmark (x, w, sigma);
    defaults = max (abs (velquery (x, xc, A_k, sigma) - exact)) / sum (w);
    printf ("  %5.2f  %-6s %5d %3d %6.2f %6.3f  %8.1e  %5.3f s  %5.3f s  %9.1e  %9.1e\n",
            sigma, info.method, info.K, info.p, info.e, info.rx, info.bound,
            seconds, direct_seconds, err, defaults);
    worst = max (worst, err / tol);
  endfor
  printf ("\nway: ifgt is velmark and velquery with the K, p and e shown; cutoff adds\n");
  printf ("the exact Gaussians of the sources within the cut-off e of each target.\n");
  printf ("defaults: the error of velmark and velquery with their defaults.\n");
  checks = check (checks, "largest velsum error over tol", worst, 1);
endfunction

## ---- checks and pictures -----------------------------------------------------

## Records whether value lies below bound and says so.
function checks = check (checks, name, value, bound)
  passed = value < bound;
  verdict = {"FAILED", "ok"}{passed + 1};
  printf ("check: %-42s %.2e < %-6g %s\n", name, value, bound, verdict);
  checks(end+1, :) = {name, passed};
endfunction

function pictures (outdir, reg, gt)
  printf ("\n4. Pictures\n\n");
  ## octave-cli has no other toolkit to recommend instead.
  warning ("off", "Octave:gnuplot-graphics", "local");
  ## PNG goes through gnuplot's cairo terminal; print's warning that
  ## Ghostscript, which other formats need, is missing does not apply.
  warning ("off", "print:nogs", "local");
  ## Without a display, octave-cli draws through gnuplot alone.
  if (strcmp (graphics_toolkit (), "gnuplot")
      && isempty (file_in_path (getenv ("PATH"), gnuplot_binary ())))
    printf ("plots skipped: gnuplot was not found (on Debian: apt-get install gnuplot-nox fonts-freefont-otf)\n");
    return;
  endif
  if (! isfolder (outdir) && ! mkdir (outdir))
    printf ("plots skipped: the folder %s could not be made\n", outdir);
    return;
  endif

  files = {fullfile(outdir, "registration.png"),
           fullfile(outdir, "registration_convergence.png"),
           fullfile(outdir, "transform_error.png")};
  try
    draw_registration (files{1}, reg);
    draw_convergence (files{2}, reg);
    draw_transform_error (files{3}, gt);
  catch err
    printf ("plots skipped: %s\n", err.message);
    return;
  end_try_catch
  printf ("%s (model red, data blue, outliers x)\n%s\n%s\n", files{:});
endfunction

function draw_registration (file, reg)
  fig = figure ("visible", "off");
  inliers = reg.X(! reg.is_outlier, :);
  outliers = reg.X(reg.is_outlier, :);
  everything = [reg.X; reg.Y; reg.TY];
  limits = [min(everything(:)), max(everything(:))];
  ## Titles short enough for their half of the picture, in any font; the
  ## colours are given where the picture is listed.
  titles = {"before registration", "after registration"};
  shapes = {reg.Y, reg.TY};
  for i = 1:2
    subplot (1, 2, i);
    plot (inliers(:, 1), inliers(:, 2), "b.", outliers(:, 1), outliers(:, 2), "kx",
          shapes{i}([1:end, 1], 1), shapes{i}([1:end, 1], 2), "r-", "linewidth", 2);
    axis ([limits, limits], "square");
    title (titles{i});
  endfor
  print (fig, file, "-dpngcairo", "-S960,480");
  close (fig);
endfunction

function draw_convergence (file, reg)
  fig = figure ("visible", "off");
  semilogy (1:rows (reg.history), reg.history(:, 1), "b-o",
            1:rows (reg.history_trim), reg.history_trim(:, 1), "r-+");
  xlabel ("iteration");
  ylabel ("sigma^2");
  legend ("tolmpost", "tolmtrim");
  title ("variance of the mixture during registration");
  print (fig, file, "-dpngcairo", "-S640,480");
  close (fig);
endfunction

function draw_transform_error (file, gt)
  fig = figure ("visible", "off");
  semilogy (gt.orders, gt.errors, "b-o");
  xlabel ("order p");
  ylabel ("largest relative error");
  title ("velmark + velquery against the direct sum");
  grid on;
  print (fig, file, "-dpngcairo", "-S640,480");
  close (fig);
endfunction
