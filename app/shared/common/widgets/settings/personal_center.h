#pragma once

#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <vector>

namespace app {

// A column of settings rows described as plain maps (keys as SettingsItem takes them).
class PersonalCenter : public QWidget {
 public:
  using RowBuilder = std::function<QWidget*(QWidget* context, const QVariantMap& row, int index)>;
  explicit PersonalCenter(const QList<QVariantMap>& rows, RowBuilder builder = {}, QWidget* parent = nullptr);
  const std::vector<QWidget*>& rowViews() const { return views_; }
  // Why rows were left out: maps whose values have the wrong types.
  const QStringList& errors() const { return errors_; }

 private:
  std::vector<QWidget*> views_;
  QStringList errors_;
};

}  // namespace app
