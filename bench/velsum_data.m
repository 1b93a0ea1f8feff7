function [x, w, checked] = velsum_data (name)
  %VELSUM_DATA  The seeded data sets of bench_velsum and fit_velsum_costs:
  %the points, their weights (uniform in [0.5, 1.5]) and the targets at
  %which errors are checked (all of the surface, an evenly spread sample of
  %the larger sets).
  %
  %   'surface'   a closed bumpy surface in 3-D, 2 500 points
  %   'cube'      100 000 points uniform in the unit cube
  %   'clusters'  30 000 points in twelve Gaussian clusters in the unit square
  switch name
    case 'surface'
      x = bumpy_surface(2500);
      checked = 1:size(x, 2);
    case 'cube'
      x = rand_in([3, 100000], 1);
      checked = spread(size(x, 2), 1000);
    case 'clusters'
      x = clustered_plane(30000);
      checked = spread(size(x, 2), 2000);
  end
  w = 0.5 + rand_in([1, size(x, 2)], 7);
end

% A closed bumpy surface in 3-D, like a scanned object: points uniform over
% a sphere's directions, pushed in and out.
function x = bumpy_surface (n)
  u = 2 * rand_in([1, n], 2) - 1;
  phi = 2 * pi * rand_in([1, n], 3);
  theta = acos(u);
  r = 1 + 0.15 * sin(3 * theta) .* cos(4 * phi) + 0.1 * cos(5 * theta);
  x = [r .* sin(theta) .* cos(phi); r .* sin(theta) .* sin(phi); 0.8 * r .* cos(theta)];
end

% Twelve Gaussian clusters of different sizes in the unit square.
function x = clustered_plane (n)
  centres = rand_in([2, 12], 4);
  widths = 0.005 + 0.05 * rand_in([1, 12], 5);
  which = 1 + floor(12 * rand_in([1, n], 6));
  x = centres(:, which) + widths(which) .* randn_in([2, n], 6);
end

% Seeded draws that leave the caller's generators as they were.
function r = rand_in (size_, seed)
  r = seeded(@rand, size_, seed);
end

function r = randn_in (size_, seed)
  r = seeded(@randn, size_, seed);
end

function r = seeded (generator, size_, seed)
  state = generator('state');
  generator('state', seed);
  r = generator(size_);
  generator('state', state);
end

function idx = spread (n, m)
  idx = unique(floor(mod((1:m) * 0.6180339887498949, 1) * n) + 1);
end
