function varargout = tolmtrim (varargin)
%TOLMTRIM  Posterior sums of TOLMPOST with small kernel values cut off.
%   [p_model, p_data, p_weighted, objective] = ...
%       tolmtrim(X, Y, sigma2, w, epsilon)
%
%   The same four results as TOLMPOST, from the same inputs, with two
%   differences:
%   - every pair whose exponent -|x_n - y_m|^2 / (2*sigma2) lies below
%     log(epsilon), that is whose kernel value would lie below epsilon,
%     counts as zero: it adds nothing to the denominator or to any output,
%     and its exponential is never evaluated. A pair exactly at the cut-off
%     is kept. epsilon <= 0 or NaN cuts nothing.
%   - an outlier weight w equal to zero is replaced by 1e-8 before the
%     outlier term is formed, so a data point far from every model point
%     still has a positive denominator (TOLMPOST gives NaN there).
%   For w in (0, 1), epsilon = 0 and finite data, the results equal those
%   of TOLMPOST bit for bit. A data point with an infinite coordinate
%   differs: its kernel values are 0, and TOLMPOST's p_weighted gets NaN
%   (the infinite coordinate times 0) where TOLMTRIM, skipping the zero
%   values, leaves it as the other points make it. The work saved grows
%   with the share of pairs cut: a small sigma2 against widely spread
%   points.
%
%   Inputs
%     X        N x D   data points, one per row
%     Y        M x D   model points, one per row (extra columns are ignored)
%     sigma2   scalar  variance of every component
%     w        scalar  weight of the outlier component, meaningful in [0, 1)
%     epsilon  scalar  cut-off on kernel values, e.g. 1e-6
%   Of sigma2, w and epsilon only the first element is read.
%
%   Outputs (as TOLMPOST, over the pairs not cut)
%     p_model     M x 1  posterior mass of each model point
%     p_data      N x 1  share of each data point that the Gaussians explain
%     p_weighted  M x D  posterior-weighted sums of the data points
%     objective   1 x 1  negative log-likelihood, less terms that depend only
%                        on N, M, D and w
%
%   All five inputs are required; there are no defaults.
%
%   Errors (identifier gaussmex:tolmtrim:<what>)
%     nargin   fewer than five inputs
%     type     X or Y not a real, full, two-dimensional double matrix;
%              sigma2, w or epsilon not a real, full double value
%     columns  Y has fewer columns than X, e.g.
%              "Y must have at least 3 columns, like X (it has 2)"
%     empty    sigma2, w or epsilon is empty
%     size     a count or N*D, M*D beyond the 32-bit range
%     memory   the C runtime could not provide the scratch space
%   When the host itself cannot provide an output, it raises its own
%   out-of-memory error (identifier MATLAB:nomem in MATLAB, none in Octave).
%
%   Example
%     X = [0; 1; 5];  Y = [0; 1];
%     [p_model, p_data] = tolmtrim(X, Y, 0.5, 0, 1e-6)
%     % The point at 5 is cut from both components (its kernel values lie
%     % below 1e-6), so only the outlier term explains it: p_data(3) is 0.
%
%   See also TOLMPOST, TOLMPAIR, CONTENTS.

% Only the help above lives here; the function itself is the compiled module
% beside this file, which the host prefers. Reaching this line means it is
% missing.
error('gaussmex:tolmtrim:missing', ...
      'tolmtrim: the compiled module was not found; build it with ./run test');
