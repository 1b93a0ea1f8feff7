## results = package_calls (inputs, modules)
##
## Calls each of the given modules on the fixed inputs, good calls and bad
## ones, and returns one field per call: the outputs in a cell, or for a
## bad call the error's identifier and message.

function results = package_calls (inputs, modules)
  results = struct ();
  ## One entry per call: module, field name, inputs, number of outputs.
  calls = {
    "tolmpost", "tolmpost_random", {inputs.X, inputs.Y, 0.3, 0.1}, 4
    "tolmpost", "tolmpost_far_point", {[inputs.X; 1e3 * ones(1, 3)], inputs.Y, 0.3, 0}, 4
    "tolmpost", "tolmpost_bad_columns", {inputs.X, inputs.Y(:, 1:2), 0.3, 0.1}, 4
    "tolmtrim", "tolmtrim_random", {inputs.X, inputs.Y, 0.3, 0.1, 1e-6}, 4
    "tolmtrim", "tolmtrim_zero_weight", {[inputs.X; 1e3 * ones(1, 3)], inputs.Y, 0.3, 0, 1e-6}, 4
    "tolmtrim", "tolmtrim_too_few", {inputs.X, inputs.Y, 0.3, 0.1}, 4
    "tolmpair", "tolmpair_random", {inputs.X, inputs.Y, 0.3, 0.1}, 1
    "tolmpair", "tolmpair_bad_type", {single(inputs.X), inputs.Y, 0.3, 0.1}, 1
    "velmark", "velmark_given", {inputs.x, inputs.w, 0.7, 10, 20, 6}, 2
    "velmark", "velmark_defaults", {inputs.x}, 2
    "velmark", "velmark_K_too_large", {inputs.x, [], 1, 10, columns(inputs.x) + 1}, 2
    "velquery", "velquery_given", {inputs.y, inputs.xc, inputs.A_k, 0.7, 10}, 1
    "velquery", "velquery_defaults", {inputs.y, inputs.xc, inputs.A_k}, 1
    "velquery", "velquery_bad_xc", {inputs.y, inputs.xc(1:2, :), inputs.A_k}, 1
  };
  for i = 1:rows (calls)
    [module, field, arguments, count] = calls{i, :};
    if (! any (strcmp (module, modules)))
      continue;
    endif
    outputs = cell (1, count);
    try
      [outputs{:}] = feval (module, arguments{:});
      results.(field) = outputs;
    catch err
      results.(field) = [err.identifier, ": ", err.message];
    end_try_catch
  endfor
endfunction
