trace = trace .. 'helper;'
