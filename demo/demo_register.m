## [T, history] = demo_register (X, Y, w, estep)
##
## Registers the model points Y (M x D) onto the data points X (N x D) by a
## similarity transform: the moved model points are the centres of a
## Gaussian mixture of one variance sigma2, with a uniform outlier component
## of weight w, fitted to X by expectation-maximisation.
##
## estep (X, TY, sigma2, w) returns the posterior sums [p_model, p_data,
## p_weighted, objective] of tolmpost (or tolmtrim with a cut-off); the
## maximisation step updates scale, rotation, translation and sigma2 in
## closed form. T has fields s, R, t (the model moves to s * Y * R' + t'),
## sigma2, iterations and estep_seconds (time spent in estep); history holds
## one row [sigma2, objective] per iteration.

function [T, history] = demo_register (X, Y, w, estep)
  [N, D] = size (X);
  M = rows (Y);
  max_iterations = 150;
  tolerance = 1e-10;      # relative change of the objective that ends the loop

  s = 1;  R = eye (D);  t = zeros (D, 1);
  ## The mean squared distance over all pairs, a variance wide enough for
  ## every model point to see every data point at the start.
  sigma2 = (M * sum (X(:) .^ 2) + N * sum (Y(:) .^ 2) ...
            - 2 * sum (X, 1) * sum (Y, 1)') / (D * M * N);

  history = zeros (0, 2);
  estep_seconds = 0;
  previous = Inf;
  for iteration = 1:max_iterations
    TY = s * Y * R' + t';

    ## Expectation: posterior sums over the data points, never the M x N
    ## posterior matrix itself.
    started = tic ();
    [p_model, p_data, p_weighted, objective] = estep (X, TY, sigma2, w);
    estep_seconds += toc (started);
    history(end+1, :) = [sigma2, objective];
    if (abs (previous - objective) <= tolerance * abs (objective))
      break;
    endif
    previous = objective;

    ## Maximisation: the similarity transform that best maps the model onto
    ## the posterior-weighted data, then the variance that goes with it.
    Np = sum (p_data);
    mu_x = X' * p_data / Np;
    mu_y = Y' * p_model / Np;
    A = p_weighted' * Y - Np * (mu_x * mu_y');
    [U, ~, V] = svd (A);
    ## Keep a rotation: no reflection even when the best fit would flip.
    C = diag ([ones(1, D-1), det(U * V')]);
    R = U * C * V';
    trace_AR = trace (A' * R);
    s = trace_AR / (p_model' * sum (Y .^ 2, 2) - Np * (mu_y' * mu_y));
    t = mu_x - s * R * mu_y;
    sigma2 = (p_data' * sum (X .^ 2, 2) - Np * (mu_x' * mu_x) - s * trace_AR) ...
             / (Np * D);
    ## A perfect fit would drive the variance to zero and the kernels to NaN.
    sigma2 = max (sigma2, 1e-10);
  endfor

  T = struct ("s", s, "R", R, "t", t, "sigma2", sigma2, ...
              "iterations", rows (history), "estep_seconds", estep_seconds);
endfunction
