-- Loads page.html into a panel of its own and adds one more tile through the DOM calls. Under the
-- root widget the page would flow after the windows there, below the bottom of the screen. The
-- panel stays hidden until the "HTML page" button in the top left corner opens it.
HtmlPage = {}

-- Interpolated text arrives as the bound attribute "*text"; this sample shows the expression's value.
local values = { title = 'Quelra in HTML' }

function HtmlPage.bindAttribute(widget, name, value)
  if name == '*text' then
    widget:setText(values[value] or value)
  end
end

function HtmlPage.init()
  g_fonts.importFont('/data/fonts/dejavu-mono-12')
  g_ui.importStyle('html_styles')
  UIWidget.__applyOrBindHtmlAttribute = function(self, name, value) HtmlPage.bindAttribute(self, name, value) end
  HtmlPage.button = g_ui.createWidget('HtmlOpenButton', g_ui.getRootWidget())
  HtmlPage.button.onClick = HtmlPage.toggle
  HtmlPage.host = g_ui.createWidget('HtmlPageHost', g_ui.getRootWidget())
  HtmlPage.host:hide()
  HtmlPage.id = g_html.load('client_html', 'page.html', HtmlPage.host)
  local root = g_html.getRootWidget(HtmlPage.id)
  if not root then
    return
  end
  local tiles = root:querySelector('#tiles')
  tiles:append('<span class="tile" id="added"></span>')
end

-- Shows the page over the other windows, or hides it.
function HtmlPage.toggle()
  local host = HtmlPage.host
  if not host then
    return
  end
  if host:isVisible() then
    host:hide()
  else
    host:show()
    host:raise()
  end
end

function HtmlPage.terminate()
  if HtmlPage.id then
    g_html.destroy(HtmlPage.id)
    HtmlPage.id = nil
  end
  for _, widget in ipairs({ HtmlPage.host, HtmlPage.button }) do
    widget:destroy()
  end
  HtmlPage.host, HtmlPage.button = nil, nil
  UIWidget.__applyOrBindHtmlAttribute = nil
end
