// Delivers an emitted event to the document's listeners with these ids.
(function (event, payload, ids) { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({ event, payload }, ids); })("__KESTROVA_EVENT__", "__KESTROVA_PAYLOAD__", "__KESTROVA_IDS__")
