#include "shell/backends/gtk/gtk_asset_scheme.h"

#include "shell/asset_scheme.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// An input stream over one part of an open file: reads with pread from `offset` and ends after
// `remaining` bytes, so a range answer sends exactly its bytes. It owns the descriptor.
struct FileSliceStream {
    GInputStream parent;
    int fd;
    guint64 offset;
    guint64 remaining;
};
struct FileSliceStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(FileSliceStream, file_slice_stream, G_TYPE_INPUT_STREAM)

void close_descriptor(FileSliceStream* self) {
    if (self->fd >= 0) ::close(self->fd);
    self->fd = -1;
}

gssize file_slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* self = reinterpret_cast<FileSliceStream*>(stream);
    const gsize want = gsize(std::min<guint64>(count, self->remaining));
    if (want == 0 || self->fd < 0) return 0;
    for (;;) {
        const ssize_t n = ::pread(self->fd, buffer, want, off_t(self->offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            g_set_error(error, G_IO_ERROR, g_io_error_from_errno(e), "reading the recording failed: %s", std::strerror(e));
            return -1;
        }
        // A file cut short while it is sent ends the body early.
        self->remaining = n == 0 ? 0 : self->remaining - guint64(n);
        self->offset += guint64(n);
        return n;
    }
}

// Reads at once, on the calling (main) thread: a read of the page cache costs less than handing
// each of the scheme's small reads to a worker thread and back.
void file_slice_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                           GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(stream, cancellable, callback, data);
    GError* error = nullptr;
    const gssize n = file_slice_read(stream, buffer, count, cancellable, &error);
    if (n < 0) g_task_return_error(task, error);
    else g_task_return_int(task, n);
    g_object_unref(task);
}

gssize file_slice_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

gboolean file_slice_close(GInputStream* stream, GCancellable*, GError**) {
    close_descriptor(reinterpret_cast<FileSliceStream*>(stream));
    return TRUE;
}

void file_slice_finalize(GObject* object) {
    close_descriptor(reinterpret_cast<FileSliceStream*>(object));
    G_OBJECT_CLASS(file_slice_stream_parent_class)->finalize(object);
}

void file_slice_stream_class_init(FileSliceStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = &file_slice_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = &file_slice_read;
    G_INPUT_STREAM_CLASS(klass)->read_async = &file_slice_read_async;
    G_INPUT_STREAM_CLASS(klass)->read_finish = &file_slice_read_finish;
    G_INPUT_STREAM_CLASS(klass)->close_fn = &file_slice_close;
}

void file_slice_stream_init(FileSliceStream* self) {
    self->fd = -1;
    self->offset = 0;
    self->remaining = 0;
}

GInputStream* file_slice_stream_new(int fd, guint64 offset, guint64 length) {
    auto* self = static_cast<FileSliceStream*>(g_object_new(file_slice_stream_get_type(), nullptr));
    self->fd = fd;
    self->offset = offset;
    self->remaining = length;
    return G_INPUT_STREAM(self);
}

const char* reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 416: return "Range Not Satisfiable";
    default: return "Not Found";
    }
}

} // namespace

namespace corvane::shell {
namespace {

void serve_asset_file(WebKitURISchemeRequest* request, gpointer data) {
    const auto& folder = *static_cast<AssetFolderFn*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* range = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        range = soup_message_headers_get_one(headers, "Range");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    AssetReply reply = answer_asset_request(method ? method : "GET", uri ? uri : "", range ? range : "",
                                            folder ? folder() : std::nullopt);

    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (reply.file) {
        stream = file_slice_stream_new(reply.file->release(), reply.offset, reply.length);
        length = gint64(reply.length);
    } else {
        stream = g_memory_input_stream_new();
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, guint(reply.status), reason_phrase(reply.status));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : reply.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void free_folder_fn(gpointer data) { delete static_cast<AssetFolderFn*>(data); }

} // namespace

void register_asset_scheme(WebKitWebContext* context, AssetFolderFn folder) {
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_asset_file, new AssetFolderFn(std::move(folder)),
                                           &free_folder_fn);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace corvane::shell
