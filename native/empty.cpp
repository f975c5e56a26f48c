// Placeholder translation unit for a codec concern that has no sources yet.
