## [id, message] = error_of (f)
## Calls f and returns the identifier and message of the error it raises,
## or two empty strings when it raises none.
function [id, message] = error_of (f)
  id = "";
  message = "";
  try
    f ();
  catch err
    id = err.identifier;
    message = err.message;
  end_try_catch
endfunction
