local diff = {
	["keyDiffs" ] = {
		["d36pnilunilcdnil"] = {
			["added"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV2_U",
				},
			},
			["name"] = "View Up slow",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV1_U",
				},
			},
		},
	},
}
return diff