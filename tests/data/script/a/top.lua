trace = trace .. 'top;'
