<p id="empty">Ничего не найдено. Nothing found.</p>
