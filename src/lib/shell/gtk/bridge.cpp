/*
 * Carries page calls from WebKit's script message handler into the core and back. attach installs
 * the handler and the document-start scripts. Each message reaches on_message on the main thread
 * and is read into a Call, which holds the command name, JSON args or a binary marker, and a
 * shared ReplySlot; it then goes to handle. handle answers two commands in place and sends the
 * rest to dispatch, whose reply may come from any thread and is carried back through the main
 * queue. GtkHost lets the core emit events and ask for a folder by posting to that same queue.
 */
#include "shell/gtk/bridge.hpp"

#include <webkit2/webkit2.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace sweepwell::shell::gtk {

namespace {

// result_json is spliced in unchanged, so it must already be JSON: ok_reply("null") gives
// {"ok":null}.
std::string ok_reply(const std::string& result_json) { return "{\"ok\":" + result_json + "}"; }

std::string error_reply(const std::string& text) {
    // The replace handler turns invalid UTF-8 in the text into U+FFFD instead of letting dump
    // throw.
    return nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reply_text(const Answer& answer) {
    return answer.ok ? ok_reply(answer.text) : error_reply(answer.text);
}

// One pending reply. WebKit's reply object may only be touched on the main thread; the
// slot is answered at most once, whatever thread asks.
class ReplySlot {
public:
    // Takes references of its own on both objects so they stay valid after the signal handler has
    // returned.
    ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(g_object_ptr<JSCContext>::ref(context)) {}
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;
    // A reply never answered (the loop ended first) is left to the process's end: its
    // objects may not be released off the main thread.
    ~ReplySlot() {
        if (reply_) context_.release();
    }

    // Main thread only.
    void send(const std::string& text) {
        // A send after the slot was answered does nothing.
        if (!reply_) return;
        g_object_ptr<JSCValue> value = g_object_ptr<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
        // Clearing reply_ marks the slot answered, so the destructor then lets context_ release
        // its reference normally.
        webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
        context_ = {};
    }

    // Any thread: true for the first caller only.
    bool claim() { return !claimed_.exchange(true); }

private:
    WebKitScriptMessageReply* reply_;
    g_object_ptr<JSCContext> context_;
    std::atomic<bool> claimed_{false};
};

// The whole string, NUL characters included: a name is compared in full, never up to its
// first NUL.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    // A missing property or a non-string value gives nullopt; a string whose bytes cannot be read
    // gives an empty string.
    g_object_ptr<JSCValue> value = g_object_ptr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
    g_bytes_ptr bytes(jsc_value_to_string_as_bytes(value.get()));
    if (!bytes) return std::string();
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data ? data : "", data ? size : 0);
}

// Every path yields a value: null when args is missing, undefined, null, binary or bad JSON, else
// the parsed JSON; bytes is set only for a binary body.
CallArgs read_args(JSCValue* message) {
    CallArgs call_args;
    // WebKit hands typed arrays and ArrayBuffers over as plain objects, so the page's
    // bridge marks a binary body with bytes: true instead of sending it.
    g_object_ptr<JSCValue> bytes = g_object_ptr<JSCValue>::adopt(jsc_value_object_get_property(message, "bytes"));
    if (bytes && jsc_value_is_boolean(bytes.get()) && jsc_value_to_boolean(bytes.get())) {
        call_args.value = nullptr;
        call_args.bytes = true;
        return call_args;
    }
    g_object_ptr<JSCValue> args = g_object_ptr<JSCValue>::adopt(jsc_value_object_get_property(message, "args"));
    if (!args || jsc_value_is_undefined(args.get()) || jsc_value_is_null(args.get())) {
        call_args.value = nullptr;
        return call_args;
    }
    // A binary body passed directly as args is marked the same way as the bytes flag.
    if (jsc_value_is_array_buffer(args.get()) || jsc_value_is_typed_array(args.get())) {
        call_args.value = nullptr;
        call_args.bytes = true;
        return call_args;
    }
    g_char_ptr json(jsc_value_to_json(args.get(), 0));
    // Parsing with exceptions off yields a discarded value on bad JSON, which becomes null below
    // instead of throwing out of the signal handler.
    call_args.value = json ? nlohmann::json::parse(json.get(), nullptr, false) : nlohmann::json();
    if (call_args.value.is_discarded()) call_args.value = nullptr;
    return call_args;
}

}  // namespace

void GtkHost::emit(std::string_view event, std::string payload_json) {
    queue_->post_event(std::string(event), std::move(payload_json));
}

void GtkHost::choose_folder(FolderAnswer answer) {
    // std::function needs a copyable task; the answer is shared by the one task only.
    auto shared = std::make_shared<std::unique_ptr<FolderAnswer>>(std::make_unique<FolderAnswer>(std::move(answer)));
    FolderChooser* chooser = &chooser_;
    // If the queue is closed, post destroys the task and the answer with it, never sent. The
    // chooser is reached through a raw pointer, so it must outlive every posted task.
    queue_->post([shared, chooser] { chooser->show(std::move(*shared)); });
}

struct Bridge::Call {
    std::string name;
    CallArgs args;
    std::shared_ptr<ReplySlot> slot;
};

Bridge::Bridge(std::shared_ptr<MainQueue> queue, std::shared_ptr<Host> host, const Opener& opener)
    : queue_(std::move(queue)), host_(std::move(host)), opener_(opener) {}

void Bridge::attach(WebKitUserContentManager* manager, const AppConfig& config) {
    config_ = &config;
    // The signal's detail is the handler name, so only messages sent to "sweepwell" reach
    // on_message.
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
                     G_CALLBACK(&Bridge::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, message_handler_name, nullptr);

    // The version is JSON-encoded, so quotes or backslashes in it cannot break out of the script's
    // string.
    const std::string version_script =
        "window.__SWEEPWELL__ = Object.freeze({ version: " + nlohmann::json(config_->version).dump() + " });";
    for (const std::string& source : {version_script, opener_.link_interception_script()}) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        // Drops this function's reference once the manager has been given the script.
        webkit_user_script_unref(script);
    }
}

// Runs on the main thread for each message; returning TRUE tells WebKit the reply object was taken
// and will be answered.
int Bridge::on_message(WebKitUserContentManager*, void* message_pointer, void* reply_pointer, void* data) {
    auto* self = static_cast<Bridge*>(data);
    auto* message = static_cast<JSCValue*>(message_pointer);
    auto* reply = static_cast<WebKitScriptMessageReply*>(reply_pointer);

    auto call = std::make_unique<Call>();
    call->slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(message));
    std::optional<std::string> name = jsc_value_is_object(message) ? string_property(message, "cmd") : std::nullopt;
    if (!name) {
        // Claiming before sending keeps the slot's at-most-once rule on this early path too.
        call->slot->claim();
        call->slot->send(error_reply("a call needs a command name in cmd"));
        return TRUE;
    }
    call->name = std::move(*name);
    call->args = read_args(message);
    self->handle(std::move(call));
    return TRUE;
}

void Bridge::handle(std::unique_ptr<Call> call) {
    std::shared_ptr<ReplySlot> slot = call->slot;
    // Captures slot by reference, so it is only used inside this call, on the main thread.
    auto answer_now = [&slot](const std::string& text) {
        if (slot->claim()) slot->send(text);
    };

    // These two commands are answered in place, without going through the core or the main queue.
    if (call->name == "plugin:app|version") {
        answer_now(ok_reply(nlohmann::json(config_->version).dump()));
        return;
    }
    if (call->name == "plugin:opener|open_url") {
        const nlohmann::json& args = call->args.value;
        if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
            answer_now(error_reply("invalid args `url` for command `open_url`: expected a string"));
            return;
        }
        // open_url gives back a failure text, or nullopt when the URL was opened.
        std::optional<std::string> failure = opener_.open_url(window_, args["url"].get<std::string>());
        answer_now(failure ? error_reply(*failure) : ok_reply("null"));
        return;
    }

    std::weak_ptr<MainQueue> queue = queue_;
    // May be called on any thread, even more than once: the claim lets only the first call
    // through. The text is built on the calling thread and sent on the main thread; if the queue
    // is gone or closed, the claimed slot is never answered.
    Reply reply = [slot, queue](Answer answer) {
        if (!slot->claim()) return;
        std::shared_ptr<MainQueue> alive = queue.lock();
        if (!alive) return;
        alive->post([slot, text = reply_text(answer)] { slot->send(text); });
    };
    std::string name = call->name;
    // false means dispatch found no such command; answer_now still claims, so it cannot answer a
    // second time if reply already ran.
    if (!dispatch(host_, name, std::move(call->args), std::move(reply))) {
        answer_now(error_reply(command_not_found(name)));
    }
}

}  // namespace sweepwell::shell::gtk
