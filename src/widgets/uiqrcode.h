#pragma once

#include <string>

#include "widgets/uiwidget.h"

// Shows a QR code of a text as the widget's image.
class UIQrCode : public UIWidget
{
public:
    // An empty code clears the image; a code that cannot be encoded leaves the image as it was.
    void setCode(const std::string& code, int border);
    const std::string& getCode() const { return m_code; }
    int getCodeBorder() const { return m_codeBorder; }
    void setCodeBorder(int border);

protected:
    void parseCustomStyle(const VOVANodePtr& styleNode) override;

private:
    std::string m_code;
    int m_codeBorder{ 1 };
};
