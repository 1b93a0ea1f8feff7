## G = demo_direct_transform (x, w, y, sigma)
##
## The Gauss transform summed directly: G(j) = sum over i of
## w(i) * exp (-|y(:,j) - x(:,i)|^2 / sigma^2), with the sources x (d x Nx)
## and the targets y (d x Ny) as columns.
##
## The targets go in blocks so that no matrix is larger than Nx x 100: the
## full Nx x Ny kernel matrix of a large problem would not fit in memory.

function G = demo_direct_transform (x, w, y, sigma)
  block = 100;
  Ny = columns (y);
  G = zeros (1, Ny);
  for first = 1:block:Ny
    j = first:min (first + block - 1, Ny);
    ## Coordinate differences rather than |x|^2 + |y|^2 - 2 x'y, which
    ## cancels and would limit the reference to a few digits near sources.
    d2 = zeros (columns (x), numel (j));
    for k = 1:rows (x)
      d2 += (x(k, :)' - y(k, j)) .^ 2;
    endfor
    G(j) = w(:)' * exp (-d2 / sigma^2);
  endfor
endfunction
