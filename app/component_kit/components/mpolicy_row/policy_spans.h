#pragma once

#include <vector>

#include <QString>
#include <QStringList>

namespace tolm {

// One run of a policy sentence: [start, end) in UTF-16 offsets; policyIndex is the
// index in the policy list for a link, -1 for plain text.
struct PolicySpan {
  int start = 0;
  int end = 0;
  int policyIndex = -1;

  friend bool operator==(const PolicySpan&, const PolicySpan&) = default;
};

// The runs of `text` in text order: the first occurrence of each non-empty phrase
// becomes a link; a phrase starting inside an earlier link is dropped. The runs
// cover the text exactly once.
std::vector<PolicySpan> buildPolicySpans(const QString& text, const QStringList& policyTexts);

}  // namespace tolm
