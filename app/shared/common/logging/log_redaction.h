// Text filters every kept log line passes. Log files are attached to feedback and
// read by support staff, so whatever identifies the user, the device or the
// network, or would let someone act as the user, is masked before it is stored.
// Pure functions; safe to call from any thread.
#pragma once

#include <QString>
#include <QStringView>

namespace app {

// Trim, drop a leading run of status emoji with the blanks after it, drop every
// character outside the Basic Multilingual Plane, fold runs of blanks.
QString sanitizeMessage(QStringView text);

// sanitizeMessage, then one line without decoration, Chinese wording replaced by
// an English summary, secrets masked (redactFileFields). Never empty.
QString sanitizeFileMessage(QStringView text);

// Masks private keys, named values, ports, peer names, 32-byte keys, JWTs and
// IP addresses, in that order.
QString redactFileFields(QStringView text);

// "<category> <outcome>" or one of five fixed sentences for a Chinese message.
QString englishFileSummary(QStringView text);

}  // namespace app
