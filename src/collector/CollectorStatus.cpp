#include "collector/CollectorStatus.h"

#include "collector/ClientConnection.h"
#include "collector/ConnectionRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace qel {
namespace {

// Texts are single-byte (Latin-1) inside the system; JSON carries them as UTF-8.
QString ToJsonText(const std::string &sText) {
  return QString::fromLatin1(sText.data(), static_cast<qsizetype>(sText.size()));
}

std::string FromJsonText(const QJsonValue &value) { return value.toString().toLatin1().toStdString(); }

// A cell of a tab-separated line: control bytes as blanks, so that it stays one cell.
std::string Cell(const std::string &sText) {
  if (sText.empty()) return "-";
  std::string sCell = sText;
  for (char &c : sCell) {
    const auto uc = static_cast<unsigned char>(c);
    if (uc < 0x20 || uc == 0x7F) c = ' ';
  }
  return sCell;
}

// A count as JSON keeps: up to 2^53 exactly, which no count of records reaches.
double Count(std::uint64_t uiValue) { return static_cast<double>(uiValue); }

std::optional<std::uint64_t> CountOf(const QJsonValue &value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (!(d >= 0) || d > 9007199254740992.0) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

}  // namespace

std::string StatusToJson(const SCollectorStatus &status) {
  QJsonArray units;
  for (const SUnitStatus &unit : status.units) {
    QJsonObject object;
    object["name"] = ToJsonText(unit.name);
    object["state"] = ToJsonText(unit.state);
    object["autostart"] = unit.autostart;
    object["valid"] = unit.valid;
    object["silent"] = unit.silent;
    object["connected_since"] = unit.connectedSince.empty() ? QJsonValue() : QJsonValue(ToJsonText(unit.connectedSince));
    object["last_call_event"] = unit.lastCallEvent.empty() ? QJsonValue() : QJsonValue(ToJsonText(unit.lastCallEvent));
    object["events_today"] = Count(unit.eventsToday);
    units.append(object);
  }
  QJsonObject root;
  root["folder"] = ToJsonText(status.folder);
  root["units"] = units;
  if (status.database) {
    QJsonObject database;
    database["backlog"] = Count(status.database->backlog);
    database["reachable"] = status.database->reachable;
    database["up_to_date"] = status.database->upToDate;
    root["database"] = database;
  } else {
    root["database"] = QJsonValue();
  }
  root["healthy"] = StatusHealthy(status);
  return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<SCollectorStatus> StatusFromJson(const std::string &sJson) {
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(sJson.data(), static_cast<qsizetype>(sJson.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject root = document.object();
  if (!root["units"].isArray() || !root["folder"].isString()) return std::nullopt;
  SCollectorStatus status;
  status.folder = FromJsonText(root["folder"]);
  for (const QJsonValue &value : root["units"].toArray()) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto events = CountOf(object["events_today"]);
    if (!object["name"].isString() || !object["state"].isString() || !events) return std::nullopt;
    SUnitStatus unit;
    unit.name = FromJsonText(object["name"]);
    unit.state = FromJsonText(object["state"]);
    unit.autostart = object["autostart"].toBool();
    unit.valid = object["valid"].toBool(true);
    unit.silent = object["silent"].toBool();
    unit.connectedSince = FromJsonText(object["connected_since"]);
    unit.lastCallEvent = FromJsonText(object["last_call_event"]);
    unit.eventsToday = *events;
    status.units.push_back(std::move(unit));
  }
  if (root["database"].isObject()) {
    const QJsonObject database = root["database"].toObject();
    const auto backlog = CountOf(database["backlog"]);
    if (!backlog) return std::nullopt;
    status.database = SDatabaseStatus{*backlog, database["reachable"].toBool(), database["up_to_date"].toBool()};
  }
  return status;
}

std::string StatusText(const SCollectorStatus &status) {
  std::string sText = "Name\tState\tAutostart\tConnected since\tLast call event\tEvents today\n";
  for (const SUnitStatus &unit : status.units) {
    std::string sState = unit.state;
    if (!unit.valid) sState += " (invalid entry)";
    if (unit.silent) sState += " (silent)";
    sText += Cell(unit.name) + "\t" + Cell(sState) + "\t" + (unit.autostart ? "yes" : "no") + "\t" +
             Cell(unit.connectedSince) + "\t" + Cell(unit.lastCallEvent) + "\t" + std::to_string(unit.eventsToday) +
             "\n";
  }
  sText += "Database\t";
  if (!status.database) {
    sText += "none";
  } else if (status.database->upToDate) {
    sText += "up to date";
  } else {
    if (!status.database->reachable) sText += "unreachable, ";
    sText += std::to_string(status.database->backlog) +
             (status.database->backlog == 1 ? " record" : " records") + " waiting";
  }
  sText += "\n";
  return sText;
}

bool StatusHealthy(const SCollectorStatus &status) {
  for (const SUnitStatus &unit : status.units) {
    if (unit.autostart && unit.state != LinkStateText(kLinkConnected)) return false;
  }
  return !status.database || status.database->upToDate;
}

std::string LocalMomentText(std::time_t moment) {
  if (moment == 0) return {};
  std::tm local{};
  if (::localtime_r(&moment, &local) == nullptr) return {};
  char acText[32];
  if (std::strftime(acText, sizeof acText, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return acText;
}

std::time_t NextLocalMidnight(std::time_t moment) {
  std::tm local{};
  if (::localtime_r(&moment, &local) == nullptr) return moment + 86400;
  local.tm_mday += 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t next = std::mktime(&local);
  return next > moment ? next : moment + 86400;
}

}  // namespace qel
