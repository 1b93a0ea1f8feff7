function varargout = velquery (varargin)
%VELQUERY  Evaluate a fast Gauss transform model at target points.
%   v = velquery(y, xc, A_k)
%   v = velquery(y, xc, A_k, sigma, e)
%
%   Evaluates the model (xc, A_k) built by VELMARK at the targets y: for each
%   target it adds up, over the centres xc_c whose squared scaled distance
%   |y - xc_c|^2 / sigma^2 does not exceed e, the centre's truncated
%   expansion. The result approximates the Gauss transform of the points and
%   weights the model was built from,
%
%       v(y) ~ sum over i of w_i * exp(-|y - x_i|^2 / sigma^2).
%
%   The cut-off e bounds the squared scaled distance, not the distance: a
%   centre farther than sqrt(e)*sigma from a target is skipped, so raise e
%   when the clusters are wide compared with sigma. A target beyond the
%   cut-off of every centre gets 0. The order p of the model is derived from
%   the rows of A_k and the dimension d.
%
%   The defaults can be far off: with VELMARK's defaults and e = 10, a
%   sigma that is small against the spread of the points loses the share of
%   every skipped cluster whose sources lie near the target. Measured on
%   20 000 points uniform in the unit cube, sources also the targets: with
%   sigma = 0.05 the largest error, relative to the exact value at a target,
%   is 1.0 (all of it); with sigma = 0.2 it is 1.2e-3. VELSUM chooses K, p
%   and e for an error within tol * sum(abs(w)) that you ask for, and
%   bounds it (see its help where rounding does not allow tol).
%
%   Inputs (sigma and e optional; an empty [] stands for the default)
%     y      d x Ny  target points, one per column
%     xc     d x K   centres, as returned by VELMARK
%     A_k    pd x K  coefficients, as returned by VELMARK
%     sigma  scalar  bandwidth, the one given to VELMARK; non-zero  default 1
%     e      scalar  cut-off on the squared scaled distance         default 10
%
%   Output
%     v      1 x Ny  the approximate transform at each target
%
%   Errors (identifier gaussmex:velquery:<what>)
%     nargin     fewer than three inputs:
%                "Usage : v = velquery(y , xc , A_k, [sigma] , [e] );"
%     xc         xc does not have the rows of y: "xc must be (d x K)"
%     A_k        A_k does not have the columns of xc, or its row count is
%                no term count for d:
%                "A_k must be (pd , K) where pd = nchoosek(p + d - 1 , d)"
%     type       y, xc or A_k not a real, full, two-dimensional double
%                matrix; sigma or e not a real, full numeric value
%                (complex and sparse values are rejected)
%     dimension  y and xc have no rows
%     sigma      sigma is zero
%     size       a count beyond the 32-bit range
%     memory     the scratch space is larger than the address space (on a
%                32-bit build)
%   When the host itself cannot provide the output or the scratch space, it
%   raises its own out-of-memory error (identifier MATLAB:nomem in MATLAB,
%   none in Octave).
%
%   Example
%     x = randn(2, 500);  y = randn(2, 4);
%     [xc, A_k] = velmark(x);      % sigma 1, K = 22 centres, order 8
%     v = velquery(y, xc, A_k)     % sigma 1, cut-off 10
%     exact = sum(exp(-(sum(x.^2)' + sum(y.^2) - 2*x'*y)))
%
%   See also VELMARK, VELSUM, CONTENTS.

% Only the help above lives here; the function itself is the compiled module
% beside this file, which the host prefers. Reaching this line means it is
% missing.
error('gaussmex:velquery:missing', ...
      'velquery: the compiled module was not found; build it with ./run test');
