local function inner()
    error('failed on purpose')
end
inner()
