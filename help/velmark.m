function varargout = velmark (varargin)
%VELMARK  Build a fast Gauss transform model of weighted source points.
%   [xc, A_k] = velmark(x)
%   [xc, A_k] = velmark(x, w, sigma, e, K, p)
%
%   Clusters the Nx source points x into K clusters with a farthest-point
%   (k-center) rule, starting from the second point, replaces each cluster
%   by its mean, and about every mean builds a truncated Taylor expansion of
%   order p of the cluster's weighted Gaussians. VELQUERY evaluates the
%   model at target points y to approximate the Gauss transform
%
%       G(y) = sum over i of w_i * exp(-|y - x_i|^2 / sigma^2)
%
%   (note: sigma^2, not 2*sigma^2). The error falls as p grows and as the
%   clusters shrink (larger K) relative to sigma.
%
%   The defaults can be far off. K = floor(sqrt(Nx)), p = 8 and e = 10 suit
%   a sigma that is large against the clusters; when sigma is small against
%   the spread of the points, a centre beyond the cut-off is skipped although
%   sources of its cluster lie near the target, and their whole share of the
%   sum is lost. Measured on 20 000 points uniform in the unit cube, sources
%   also the targets: with sigma = 0.05 the largest error, relative to the
%   exact value at a target, is 1.0 (all of it); with sigma = 0.2 it is
%   1.2e-3. VELSUM chooses K, p and e for an error within tol * sum(abs(w))
%   that you ask for, and bounds it (see its help where rounding does not
%   allow tol).
%
%   Inputs (all but x optional; an empty [] stands for the default)
%     x      d x Nx  source points, one per column, at least two
%     w      Nx      one weight per point (any shape), of any sign;
%                    default all ones
%     sigma  scalar  bandwidth, non-zero; default 1
%     e      scalar  accepted for symmetry with VELQUERY, no effect; default 10
%     K      scalar  number of clusters, 1 <= K <= Nx; default floor(sqrt(Nx))
%     p      scalar  order: terms of total degree below p; default 8
%   K and p are truncated toward zero; p <= 1 gives one term per centre.
%   The message of a call without inputs lists the optional inputs as
%   [w], [sigma], [p], [K], [e]; the positions read are those above.
%
%   Outputs: the model, to be passed to VELQUERY with the same sigma
%     xc     d x K   cluster centres, one per column
%     A_k    pd x K  expansion coefficients of each centre, one column per
%                    centre, pd = nchoosek(p + d - 1, d) (36 for d = 2 and
%                    p = 8, 120 for d = 3 and p = 8)
%   A K above the number of distinct points leaves a cluster empty; its
%   centre is NaN and so is every value VELQUERY computes from the model.
%
%   Errors (identifier gaussmex:velmark:<what>)
%     nargin     no input:
%                "Usage : v = velmark(x  , [w] , [sigma] , [p] , [K] , [e] );"
%     K          "K must be <= Nx"; K below 1 or NaN
%     type       x or w not a real, full, two-dimensional double matrix;
%                sigma, K or p not a real, full numeric value (complex
%                and sparse values are rejected)
%     dimension  x has no rows
%     points     x has fewer than two points (columns)
%     weights    w holds fewer weights than x has points
%     sigma      sigma is zero
%     range      p is not finite or its magnitude reaches 2^31
%     size       the model would exceed the 32-bit range
%     memory     the scratch space is larger than the address space (on a
%                32-bit build)
%   When the host itself cannot provide an output or the scratch space, it
%   raises its own out-of-memory error (identifier MATLAB:nomem in MATLAB,
%   none in Octave).
%
%   Example
%     x = rand(3, 1000);  w = rand(1, 1000);  y = rand(3, 5);
%     [xc, A_k] = velmark(x, w, 0.5, 10, 20, 8);    % 20 centres, order 8
%     v = velquery(y, xc, A_k, 0.5, 10)
%     exact = w * exp(-(sum(x.^2)' + sum(y.^2) - 2*x'*y) / 0.5^2)
%
%   See also VELQUERY, VELSUM, TOLMPOST, CONTENTS.

% Only the help above lives here; the function itself is the compiled module
% beside this file, which the host prefers. Reaching this line means it is
% missing.
error('gaussmex:velmark:missing', ...
      'velmark: the compiled module was not found; build it with ./run test');
