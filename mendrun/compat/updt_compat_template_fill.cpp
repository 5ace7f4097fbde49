/*
 * Puts a value in place of a template's first "%s", leaving any later ones as written, and copies
 * the result into szOut, cut to fit and terminated.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "compat_report.h"

void UPDTCompatTemplateFill(const char *szTemplate, const char *szValue, char *szOut, size_t cbOut)
{
    if (szOut == nullptr || cbOut == 0) {
        return;
    }
    const std::string_view tmpl = szTemplate != nullptr ? szTemplate : "";
    std::string text;
    if (const size_t at = tmpl.find("%s"); at != std::string_view::npos) {
        text.append(tmpl.substr(0, at)).append(szValue != nullptr ? szValue : "").append(tmpl.substr(at + 2));
    } else {
        text = tmpl;
    }
    // One byte stays for the terminator: a 10-character text in an 8-byte buffer keeps 7
    // characters.
    const size_t cch = text.size() < cbOut - 1 ? text.size() : cbOut - 1;
    std::memcpy(szOut, text.data(), cch);
    szOut[cch] = '\0';
}
