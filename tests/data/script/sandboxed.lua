sandboxed = true; return print ~= nil
