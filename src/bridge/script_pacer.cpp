#include "bridge/script_pacer.hpp"

namespace kestrova {

std::string join_scripts(const std::vector<std::string>& scripts) {
  std::size_t size = 16;
  for (const auto& script : scripts) size += script.size() + 24;
  std::string out;
  out.reserve(size);
  for (const auto& script : scripts) {
    // Line breaks around the script: a script's last line may be a comment.
    out += "try {\n";
    out += script;
    out += "\n} catch (_) {}\n";
  }
  // The batch's value is never read: nothing is converted back.
  out += "void 0;";
  return out;
}

std::shared_ptr<ScriptPacer> ScriptPacer::create(Send send, RunOnMain run_on_main) {
  return std::shared_ptr<ScriptPacer>(new ScriptPacer(std::move(send), std::move(run_on_main)));
}

void ScriptPacer::push(std::function<bool()> still_wanted, std::string script) {
  bool start = false;
  {
    std::lock_guard guard(pending_scripts_lock_);
    pending_.push_back(Pending{std::move(still_wanted), std::move(script)});
    start = !sending_;
    sending_ = true;
  }
  if (start)
    run_on_main_([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->send_next();
    });
}

void ScriptPacer::send_next() {
  for (;;) {
    std::vector<Pending> batch;
    {
      std::lock_guard guard(pending_scripts_lock_);
      std::size_t bytes = 0;
      while (!pending_.empty() && batch.size() < kMostScriptsPerBatch &&
             (batch.empty() || bytes + pending_.front().script.size() <= kMostBytesPerBatch)) {
        bytes += pending_.front().script.size();
        batch.push_back(std::move(pending_.front()));
        pending_.pop_front();
      }
      if (batch.empty()) {
        sending_ = false;
        return;
      }
    }
    std::vector<std::string> scripts;
    scripts.reserve(batch.size());
    for (auto& entry : batch)
      if (entry.still_wanted()) scripts.push_back(std::move(entry.script));
    if (scripts.empty()) continue;
    // One script goes as it is; only a batch needs the blocks that keep its scripts apart.
    std::string text = scripts.size() == 1 ? std::move(scripts.front()) : join_scripts(scripts);
    if (send_(std::move(text), [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->send_next();
        }))
      return;
  }
}

}  // namespace kestrova
