-- A small JSON reader for the account login's reply: objects, arrays, strings (with \u
-- escapes below 0x800), numbers, true, false and null (as nil). Returns nil and a message
-- on malformed text. An empty object and an empty array are both empty tables, and a null
-- entry of an array is a hole: json.arrayLength tells them apart.
json = {}

-- The arrays decoded, with their entry counts (nulls included).
local arrayLengths = setmetatable({}, { __mode = 'k' })

-- The number of entries of a decoded array, nulls included; nil for anything else.
function json.arrayLength(value)
  return arrayLengths[value]
end

local escapes = { ['"'] = '"', ['\\'] = '\\', ['/'] = '/', b = '\b', f = '\f', n = '\n', r = '\r', t = '\t' }

local function utf8char(code)
  if code < 0x80 then
    return string.char(code)
  elseif code < 0x800 then
    return string.char(0xC0 + math.floor(code / 64), 0x80 + code % 64)
  end
  return '?'
end

local function skip(text, at)
  return text:find('[^ \t\r\n]', at) or #text + 1
end

local readValue

local function readString(text, at)
  local parts = {}
  local i = at + 1
  while true do
    local stop = text:find('["\\]', i)
    if not stop then
      error('unterminated string')
    end
    parts[#parts + 1] = text:sub(i, stop - 1)
    if text:sub(stop, stop) == '"' then
      return table.concat(parts), stop + 1
    end
    local kind = text:sub(stop + 1, stop + 1)
    if kind == 'u' then
      local code = tonumber(text:sub(stop + 2, stop + 5), 16)
      if not code then
        error('bad \\u escape')
      end
      parts[#parts + 1] = utf8char(code)
      i = stop + 6
    elseif escapes[kind] then
      parts[#parts + 1] = escapes[kind]
      i = stop + 2
    else
      error('bad escape')
    end
  end
end

local function readList(text, at, close, readItem)
  at = skip(text, at + 1)
  if text:sub(at, at) == close then
    return at + 1
  end
  while true do
    at = skip(text, readItem(at))
    local c = text:sub(at, at)
    if c == close then
      return at + 1
    elseif c ~= ',' then
      error("expected ',' or '" .. close .. "'")
    end
    at = skip(text, at + 1)
  end
end

readValue = function(text, at)
  at = skip(text, at)
  local c = text:sub(at, at)
  if c == '{' then
    local object = {}
    local stop = readList(text, at, '}', function(i)
      if text:sub(i, i) ~= '"' then
        error('expected a key')
      end
      local key, after = readString(text, i)
      after = skip(text, after)
      if text:sub(after, after) ~= ':' then
        error("expected ':'")
      end
      local value
      value, after = readValue(text, after + 1)
      object[key] = value
      return after
    end)
    return object, stop
  elseif c == '[' then
    local array, length = {}, 0
    local stop = readList(text, at, ']', function(i)
      local value, after = readValue(text, i)
      length = length + 1
      array[length] = value
      return after
    end)
    arrayLengths[array] = length
    return array, stop
  elseif c == '"' then
    return readString(text, at)
  end
  if text:sub(at, at + 3) == 'true' then
    return true, at + 4
  elseif text:sub(at, at + 4) == 'false' then
    return false, at + 5
  elseif text:sub(at, at + 3) == 'null' then
    return nil, at + 4
  end
  local number = text:match('^-?%d+%.?%d*[eE]?[-+]?%d*', at)
  if number and tonumber(number) then
    return tonumber(number), at + #number
  end
  error('unexpected character at ' .. at)
end

function json.decode(text)
  local ok, value, stop = pcall(readValue, text or '', 1)
  if not ok then
    return nil, 'invalid JSON: ' .. tostring(value):gsub('^.-:%d+: ', '')
  end
  if skip(text, stop) <= #text then
    return nil, 'invalid JSON: text after the value'
  end
  return value
end
