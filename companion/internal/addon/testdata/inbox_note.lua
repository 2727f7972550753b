-- Written by the Quorvane companion. Do not edit:
-- this file is replaced every ten minutes.
QuorvaneInbox = {
	["format"] = 2,
	["generated_at"] = "2025-03-01T17:04:05Z",
	["accepts"] = {
		"raid_answer",
	},
	["messages"] = {
		{
			["type"] = "note",
			["character"] = "Ann",
			["n"] = 1.5,
			["text"] = "hi",
		},
	},
}
