// Placeholder for a folder that has no portable sources yet.
