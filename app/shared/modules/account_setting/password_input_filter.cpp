/*
 * Tests an edited text one character at a time against the shared password expression and rebuilds
 * text and caret from what passes.
 */
#include "app/shared/modules/account_setting/password_input_filter.h"

#include <algorithm>

#include "app/shared/common/utils/get_reg_exp.h"

namespace app {

tolm::TextEditingValue PasswordInputFilter::apply(const tolm::TextEditingValue&,
                                                  const tolm::TextEditingValue& edited) const {
  const QRegularExpression& allowed = apputil::GetRegExp::inputPassRegExp();
  tolm::TextEditingValue out = edited;
  out.text.clear();
  const int caret = edited.selectionExtent;
  int newCaret = caret;
  for (int i = 0; i < edited.text.size(); ++i) {
    const QChar c = edited.text.at(i);
    if (allowed.match(QString(c)).hasMatch()) {
      out.text.append(c);
    } else if (caret >= 0 && i < caret) {
      // Only drops before the caret move it: in "a b" with the caret at 3, losing the space gives
      // 2.
      --newCaret;
    }
  }
  if (caret >= 0) out.selectionBase = out.selectionExtent = std::clamp(newCaret, 0, int(out.text.size()));
  // The composing range indexed the unfiltered text, so it is cleared.
  out.composingStart = out.composingEnd = -1;
  return out;
}

}  // namespace app
