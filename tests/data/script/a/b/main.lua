trace = (trace or '') .. 'main;'
dofile('helper')
dofile('/a/top')
local mod = require('module')
moduleValue = mod.value
sourcePath = currentSourcePath()
