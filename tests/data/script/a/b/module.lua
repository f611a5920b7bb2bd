return { value = 42, from = currentSourcePath() }
