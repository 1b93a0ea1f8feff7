% gaussmex: Gaussian-mixture posterior sums and a fast Gauss transform
% Version 0.1.0 09-Dec-2026
%
% Posterior sums for point-set registration (points as rows: X is N x D,
% Y is M x D, one isotropic variance sigma2, uniform outlier weight w)
%   tolmpost  - Exact posterior sums of one expectation step:
%               [p_model, p_data, p_weighted, objective] = ...
%                   tolmpost(X, Y, sigma2, w)
%   tolmtrim  - The same sums with kernel values below epsilon cut off:
%               [...] = tolmtrim(X, Y, sigma2, w, epsilon)
%   tolmpair  - Best data point for each model point, by posterior:
%               match = tolmpair(X, Y, sigma2, w)
%
% Fast Gauss transform, sum over i of w_i * exp(-|y - x_i|^2 / sigma^2)
% (points as columns: x is d x Nx, y is d x Ny)
%   velmark   - Build the model of weighted sources:
%               [xc, A_k] = velmark(x, w, sigma, e, K, p)
%   velquery  - Evaluate the model at targets:
%               v = velquery(y, xc, A_k, sigma, e)
%   velsum    - The transform with K, p and e chosen for you (an M-file on
%               top of the two), its error within tol * sum(abs(w)) by a
%               proven bound; for a tol below what rounding allows, the
%               direct sum, info.met false and a warning:
%               [v, info] = velsum(x, w, y, sigma, tol)
%
% Every function but velsum is a compiled module; the file of the same name
% beside it holds its help. Type "help tolmpost" and so on for inputs, outputs,
% defaults, errors and an example.
%
% Demonstration (Octave), beside the Octave modules of the build
% (build/mex), of gaussmex_build and of the installed package
%   demo_gaussmex - Registers a noisy shape and times the transform
