function varargout = tolmpair (varargin)
%TOLMPAIR  Best data point for each model point, by mixture posterior.
%   match = tolmpair(X, Y, sigma2, w)
%
%   For each model point m, the one-based index of the data point n with the
%   largest posterior P(n,m)/s(n) for that model point's component, where
%   P(n,m) = exp(-|x_n - y_m|^2 / (2*(sigma2 + 0.001))) and the denominator
%   s(n) is the sum of the data point's kernel values plus the outlier term
%   of TOLMPOST. Because of the denominator the ranking is not by distance
%   alone: a data point close to several model points can lose to a farther
%   one. Two changes from TOLMPOST keep the result defined at the extremes:
%   the variance is widened by 0.001 (so sigma2 = 0 is harmless), and an
%   outlier term that comes out zero (w = 0) is replaced by 1e-10.
%   Ties go to the lower index; a NaN posterior never wins.
%
%   Inputs
%     X        N x D   data points, one per row
%     Y        M x D   model points, one per row (extra columns are ignored)
%     sigma2   scalar  variance of every component
%     w        scalar  weight of the outlier component, meaningful in [0, 1)
%   Of sigma2 and w only the first element is read.
%
%   Output
%     match    M x 1   indices 1..N into the rows of X, as doubles; all zeros
%                      when X has no rows
%
%   All four inputs are required; there are no defaults.
%
%   Errors (identifier gaussmex:tolmpair:<what>)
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
%     X = [0; 0.9; 2.2; 3];  Y = [0; 1; 2];
%     match = tolmpair(X, Y, 0.1, 0.1)     % gives [1; 2; 3]
%     pairs = [Y, X(match)]                % each model point and its match
%
%   See also TOLMPOST, TOLMTRIM, CONTENTS.

% Only the help above lives here; the function itself is the compiled module
% beside this file, which the host prefers. Reaching this line means it is
% missing.
error('gaussmex:tolmpair:missing', ...
      'tolmpair: the compiled module was not found; build it with ./run test');
