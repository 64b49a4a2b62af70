#pragma once

namespace httplib {
class Server;
}

namespace kivo::devserver {

class DevStore;
class NoteStore;
class ObjectStore;

// A note's AI actions without any hosted model: translate (English to English only), the
// follow-up e-mail draft and the note chat, which answers by retrieval over the note and the
// notes it mentions.
void installNoteAiRoutes(httplib::Server& http, DevStore& store, NoteStore& notes,
                         const ObjectStore& objects);

}  // namespace kivo::devserver
