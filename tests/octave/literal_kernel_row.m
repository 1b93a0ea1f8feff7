## [P, s] = literal_kernel_row (X, Y, n, k)
## The kernel values of data point n against every model point, one exp per
## pair of the squared distance over k, and their sum in ascending order: the
## plain loops the posterior tests compare with.
function [P, s] = literal_kernel_row (X, Y, n, k)
  [M, D] = deal (rows (Y), columns (X));
  P = zeros (M, 1);
  s = 0.0;
  for m = 1:M
    d2 = 0.0;
    for j = 1:D
      delta = X(n, j) - Y(m, j);
      d2 = d2 + delta * delta;
    endfor
    P(m) = exp (d2 / k);
    s = s + P(m);
  endfor
endfunction
