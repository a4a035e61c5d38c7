// The engine area's library; its codecs and clients live in the folders beside this file.
