/*
 * Reaches the plugin by two routes. Activate hands over `handler`, which points to `table`; once
 * both are filled in, Create and Destroy go through the table and Execute through the handler's
 * event function, so activation must succeed first. Orders go over the host's ring instead. Report
 * joins the two, executing a command and then looking at what the host recorded.
 */
#include "tests/support/plugin_driver.h"

#include <algorithm>
#include <cstring>

#include "host/module.h"

int PluginDriver::Activate(int version) {
  table = InstanceFunctions{};
  handler = MasterHandler{};
  // This points into the driver itself, so a copied driver would still use the first one's table.
  handler.inst = &table;
  return ActivateServer(version, host_.lookup, &handler, nullptr);
}

HandlerInstance* PluginDriver::Create(const char** errorText) {
  const char* ignored = nullptr;
  auto* instance = static_cast<HandlerInstance*>(
      table.create(nullptr, nullptr, errorText != nullptr ? errorText : &ignored));
  if (instance != nullptr) instances_.push_back(instance);
  return instance;
}

void PluginDriver::Destroy(HandlerInstance* instance) {
  // Untracked first, or DestroyAll would destroy it again. Null matches no entry and still reaches
  // the plugin.
  instances_.erase(std::remove(instances_.begin(), instances_.end(), instance), instances_.end());
  table.destroy(instance);
}

void PluginDriver::DestroyAll() {
  for (HandlerInstance* instance : instances_) table.destroy(instance);
  instances_.clear();
}

void PluginDriver::Send(int code, void* data) { host_.ring->message(CTL_TOPIC, code, data); }

void PluginDriver::SendText(int code, const std::string& text) {
  std::unique_ptr<char[]> block = ExactText(text);
  Send(code, block.get());
}

void PluginDriver::SendRecord(int code, const std::string& text, int32_t value) {
  std::unique_ptr<ControlMessage> record(new ControlMessage{});
  // The record starts zeroed and its last text byte is never written, so even a cut text stays
  // terminated.
  std::memcpy(record->text, text.data(), std::min<std::size_t>(text.size(), CTL_TEXT_SIZE - 1));
  record->value = value;
  Send(code, record.get());
}

double PluginDriver::Execute(HandlerInstance* instance, const char* command) {
  MasterAccess access = {};  // no host functions: the plugin reads only the first two members
  access.eventCode = HOST_MASTER_EVENT_COMMAND;
  access.eventData = const_cast<char*>(command);
  return handler.event(instance, &access);
}

const ControlMessage* PluginDriver::Report(HandlerInstance* instance) {
  const std::size_t before = host_.reports != nullptr ? host_.reports->size() : 0;
  Execute(instance, CTL_REPORT_COMMAND);
  if (host_.reports == nullptr || host_.reports->size() != before + 1) return nullptr;
  return &host_.reports->back();
}

std::unique_ptr<char[]> ExactText(const std::string& text) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}
