function varargout = tolmpost (varargin)
%TOLMPOST  Posterior sums of a Gaussian mixture with a uniform outlier term.
%   [p_model, p_data, p_weighted, objective] = tolmpost(X, Y, sigma2, w)
%
%   One expectation step of a mixture of M isotropic Gaussians centred on the
%   model points Y, all of variance sigma2, plus a uniform outlier component
%   of weight w, against the data points X. The N x M posterior matrix is
%   never formed: one pass over the data points accumulates its sums.
%
%   With the kernel value P(n,m) = exp(-|x_n - y_m|^2 / (2*sigma2)), the
%   outlier term u = (M*w * (2*pi*sigma2)^(D/2)) / (N*(1 - w)) (pi taken as
%   3.14159265358979) and the denominator s(n) = sum over m of P(n,m) + u,
%   the posterior of model point m for data point n is P(n,m)/s(n). Every
%   kernel value is evaluated.
%
%   Inputs
%     X        N x D   data points, one per row
%     Y        M x D   model points, one per row (extra columns are ignored)
%     sigma2   scalar  variance of every component
%     w        scalar  weight of the outlier component, meaningful in [0, 1)
%   Of sigma2 and w only the first element is read.
%
%   Outputs
%     p_model     M x 1  sum over n of P(n,m)/s(n), the posterior mass of
%                        each model point
%     p_data      N x 1  1 - u/s(n), the share of each data point that the
%                        Gaussians explain
%     p_weighted  M x D  sum over n of (x_n/s(n)) * P(n,m), the
%                        posterior-weighted sums of the data points
%     objective   1 x 1  -sum over n of log s(n) + N*D*log(sigma2)/2: the
%                        negative log-likelihood, less terms that depend
%                        only on N, M, D and w
%
%   All four outputs are computed whatever number the caller asks for. There
%   are no defaults: all four inputs are required. Degenerate values are not
%   rejected; they run through IEEE arithmetic (for example w = 1, sigma2 <= 0,
%   or w = 0 with a data point far from every model point give Inf or NaN).
%   Sums run in a fixed order, so equal inputs give bit-for-bit equal results.
%
%   Errors (identifier gaussmex:tolmpost:<what>)
%     nargin   fewer than four inputs
%     type     X or Y not a real, full, two-dimensional double matrix;
%              sigma2 or w not a real, full double value
%     columns  Y has fewer columns than X, e.g.
%              "Y must have at least 3 columns, like X (it has 2)"
%     empty    sigma2 or w is empty
%     size     a count or N*D, M*D beyond the 32-bit range
%     memory   the C runtime could not provide the scratch space
%   When the host itself cannot provide an output, it raises its own
%   out-of-memory error (identifier MATLAB:nomem in MATLAB, none in Octave).
%
%   Example
%     X = [0; 1; 5];  Y = [0; 1];
%     [p_model, p_data, p_weighted, objective] = tolmpost(X, Y, 0.5, 0.1)
%
%   See also TOLMTRIM, TOLMPAIR, VELMARK, CONTENTS.

% Only the help above lives here; the function itself is the compiled module
% beside this file, which the host prefers. Reaching this line means it is
% missing.
error('gaussmex:tolmpost:missing', ...
      'tolmpost: the compiled module was not found; build it with ./run test');
