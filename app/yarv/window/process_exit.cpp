/*
 * Keeps one process-wide exit handler, built on first use; endProcess calls it when set and
 * otherwise asks Qt's event loop to leave.
 */
#include "app/yarv/window/process_exit.h"

#include <QCoreApplication>

namespace yarv {

namespace {
std::function<void(int)>& slot() {
  static std::function<void(int)> exit;
  return exit;
}
}  // namespace

void endProcess(int code) {
  if (slot())
    slot()(code);
  else
    QCoreApplication::exit(code);
}

void setProcessExit(std::function<void(int code)> exit) { slot() = std::move(exit); }

}  // namespace yarv
